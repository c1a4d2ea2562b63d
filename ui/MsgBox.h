// SPDX-License-Identifier: MIT
// The one modal message box. Flags 0 = OK, 1 = OK and Cancel; result 1 = OK, 2 = Cancel.
#pragma once
#include <QString>
#include <functional>

constexpr int MB_OK_ = 0;
constexpr int MB_OKCANCEL_ = 1;
constexpr int ID_OK_ = 1;
constexpr int ID_CANCEL_ = 2;

int MsgBox(const QString& AText, const QString& ACaption, int AFlags);

// Tests (and scripted runs) answer boxes without a person. An empty answerer restores the
// real box. The answerer sees every box that would have been shown.
using TMsgBoxAnswerer = std::function<int(const QString& AText, const QString& ACaption, int AFlags)>;
void SetMsgBoxAnswerer(TMsgBoxAnswerer AAnswerer);
