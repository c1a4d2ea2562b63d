// SPDX-License-Identifier: MIT
// The program's top level: the five long-lived objects and the application's error report.
#pragma once
#include <QApplication>
#include <QString>
#include <functional>

// Creates Form1, DM, fAddForm, fPass and ChangePass, in this order. Form1's FormCreate runs
// before the data module exists and touches no database.
void CreateStationObjects();
// Frees the five objects (dialogs first, then the main window, which stops the line, then
// the data module) and clears the globals. Safe when they were never created.
void DestroyStationObjects();

// The application's standard error report: the error text in a message box.
void ShowErrorReport(const QString& AText);
// Runs ACall; an exception escaping it is shown by the error report and the result is false.
bool RunReported(const std::function<bool()>& ACall);

// The application: an exception that escapes an event handler is reported and the program
// goes on.
class TStationApplication : public QApplication {
 public:
  TStationApplication(int& AArgc, char** AArgv);
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
};
