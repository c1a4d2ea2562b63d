// SPDX-License-Identifier: MIT
// The one modal message box (flags and results: MsgBoxFlags.h).
#pragma once
#include <QString>
#include <functional>

#include "MsgBoxFlags.h"

int MsgBox(const QString& AText, const QString& ACaption, int AFlags);

// Tests (and scripted runs) answer boxes without a person. An empty answerer restores the
// real box. The answerer sees every box that would have been shown.
using TMsgBoxAnswerer = std::function<int(const QString& AText, const QString& ACaption, int AFlags)>;
void SetMsgBoxAnswerer(TMsgBoxAnswerer AAnswerer);
