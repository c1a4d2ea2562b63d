// SPDX-License-Identifier: MIT
// Password entry fields of the two password dialogs: the typed text stays in the field and
// leaves it only for the check or the hash, never for the clipboard or a drag.
#pragma once
#include <QLineEdit>
#include <string>

inline void MakePasswordEdit(QLineEdit* AEdit) {
  // Password echo mode also turns off copy and cut.
  AEdit->setEchoMode(QLineEdit::Password);
  AEdit->setDragEnabled(false);
  AEdit->setAcceptDrops(false);
  AEdit->setContextMenuPolicy(Qt::NoContextMenu);
  AEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
}

// Overwrites a copy of a typed password before it is released.
inline void WipeString(std::string& AText) {
  volatile char* p = AText.data();
  for (size_t i = 0; i < AText.size(); ++i) p[i] = 0;
  AText.clear();
}
