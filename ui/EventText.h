// SPDX-License-Identifier: MIT
// The event log keeps its details and values as the station wrote them (plain English words
// and numbers, the same for every export and the head office). What a window or a paper
// shows is put into the current language here.
#pragma once
#include <QString>
#include <string>

// The details or a value of an event in the current language; text that is not one of the
// station's own phrases is shown as it stands.
QString EventTextShown(const std::string& AStored);
