// SPDX-License-Identifier: MIT
// Texts about the line for the operator: why the port cannot be opened, and the fields of the
// main window's status bar. Plain functions over plain values, in the current language.
#pragma once
#include <QString>
#include <QStringList>

// The reason for an error number of ECommError::Code() / TZMyComm::LastOpenError(): our own
// words for the usual cases, the system's text otherwise.
QString PortErrorText(int ACode);
// A hint that goes with the reason, or "" (permission denied on Linux: the dialout group).
QString PortErrorHint(int ACode);
// The whole message when the port cannot be opened at the start of the line.
QString PortFailedMessage(const QString& APortName, int ACode);

// What the status bar shows.
struct TLineStatus {
  bool HasPort = false;      // a port name is stored
  QString PortName;
  bool Open = false;
  int Error = 0;             // why it is not open (0: unknown)
  int Answering = 0;         // pumps that answered their last request
  int Configured = 0;        // pumps on the line
  double CycleSeconds = -1;  // last polling cycle, < 0 while unknown
  QString Mode;              // polling mode, "" while there is only one
};
// One text per field: port and settings, line state, pumps answering, polling cycle, and the
// mode when there is one.
QStringList LineStatusFields(const TLineStatus& AStatus);
// What the line monitor says about the port: that another device is now at its name (the
// port refuses it), else "".
QString LinePortNote(const TLineStatus& AStatus);
