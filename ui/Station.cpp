// SPDX-License-Identifier: MIT
// The five long-lived objects and the application's error report.
#include "Station.h"

#include <exception>

#include "../storage/Data1.h"
#include "AddForm.h"
#include "MsgBox.h"
#include "Pass.h"
#include "fChangePass.h"
#include "fMain.h"

// The add form is given both DM and Form1, so those two must exist before it is built.
void CreateStationObjects() {
  Form1 = new TForm1();
  DM = new TDM();
  fAddForm = new TfAddForm(DM, Form1);
  fPass = new TfPass(Form1);
  ChangePass = new TChangePass(Form1);
}

// Each global is cleared right after its delete, so a repeated call only deletes null pointers,
// which does nothing. The data module is freed last, after the main window has stopped the line.
void DestroyStationObjects() {
  delete ChangePass;
  ChangePass = nullptr;
  delete fPass;
  fPass = nullptr;
  delete fAddForm;
  fAddForm = nullptr;
  delete Form1;  // stops the line: poller, dispensers, port
  Form1 = nullptr;
  delete DM;
  DM = nullptr;
}

void ShowErrorReport(const QString& AText) {
  MsgBox(AText, QCoreApplication::applicationName(), MB_OK_);
}

// ACall's own true or false is passed through. For a std::exception the message box shows what()
// read as UTF-8; for any other thrown value it shows a fixed text. In both cases the result is
// false.
bool RunReported(const std::function<bool()>& ACall) {
  try {
    return ACall();
  } catch (const std::exception& e) {
    ShowErrorReport(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorReport(QStringLiteral("Unknown error"));
  }
  return false;
}

TStationApplication::TStationApplication(int& AArgc, char** AArgv)
    : QApplication(AArgc, AArgv) {}

// Every event delivery goes through RunReported, so a throwing handler ends in a message box and
// notify returns false instead of ending the program.
bool TStationApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  return RunReported([&] { return QApplication::notify(AReceiver, AEvent); });
}
