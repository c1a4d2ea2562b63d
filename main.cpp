// SPDX-License-Identifier: MIT
// The station program: creates the five long-lived objects, initialises the main window and
// runs the message loop. No options of its own; Qt's platform arguments are honoured.
#include <QApplication>

#include "Station.h"
#include "fMain.h"

int main(int argc, char** argv) {
  TStationApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZARNIC"));
  QApplication::setQuitOnLastWindowClosed(true);

  CreateStationObjects();
  int rc = 0;
  const bool ready = RunReported([] {
    Form1->InitAfterCreate();
    return true;
  });
  if (ready && !Form1->FDBFailed) {
    Form1->show();
    rc = app.exec();
  } else {
    rc = 1;
  }
  DestroyStationObjects();
  return rc;
}
