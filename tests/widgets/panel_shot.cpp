// SPDX-License-Identifier: MIT
// Shows dispenser panels (natural size and scaled to a 426-pixel row) in a real window and a
// wait window over a second window, for a screenshot. Not a test.
//
//   widgets_panel_shot [--lang FILE] [--ready FILE] [--seconds N]
//
// --lang loads a language file (default: built-in English texts); --ready names a file that
// is created once everything is shown; the program quits after N seconds (default 30).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "LangTable.h"
#include "VisTrk.h"
#include "app_wait.h"

namespace {

const char kEnglish[] =
    "0=English\n23=Pump \n24=Price\n32=Stop\n38=Fuelling\n42=Unknown\n44=Ready\n48=Manual\n"
    "52=Dose\n53=Litres\n54=Money\n55=Dispensed\n56=State:\n72=Please wait...\n";

void Fill(TVisTRK& AVis, double APrice, double ALitr, double AOutLitr) {
  AVis.FPriceEdit->SetValue(APrice);
  AVis.FLitrInEdit->SetValue(ALitr);
  AVis.FCashInEdit->SetValue(ALitr * APrice);
  AVis.FLitrOutEdit->SetValue(AOutLitr);
  AVis.FCashOutEdit->SetValue(AOutLitr * APrice);
  AVis.FStateLabel->setText(GetLangString(38));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString langFile, readyFile;
  int seconds = 30;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--lang") langFile = args[i + 1];
    else if (args[i] == "--ready") readyFile = args[i + 1];
    else if (args[i] == "--seconds") seconds = args[i + 1].toInt();
  }
  if (langFile.isEmpty() || !LoadLanguage(langFile)) {
    auto table = std::make_shared<TLangTable>();
    table->LoadFromBytes(QByteArray(kEnglish));
    SetLangTable(table);
  }

  QWidget tab;
  tab.setWindowTitle("Panels");
  tab.setGeometry(10, 10, 480, 440);
  TVisTRK natural, scaled;
  natural.Build(&tab, 3, 3, 1);
  scaled.Build(&tab, 199, 3, 2);
  scaled.ScaleTo(426);
  scaled.ApplyLanguage(2, false);
  Fill(natural, 52.3, 10, 7.45);
  Fill(scaled, 999.99, 99999, 12345.67);
  tab.show();

  QWidget owner;
  owner.setWindowTitle("Owner");
  owner.setGeometry(560, 10, 400, 200);
  auto* busy = new QPushButton("Owner button", &owner);
  busy->setGeometry(10, 10, 150, 30);
  owner.show();
  QWidget owner2;
  owner2.setWindowTitle("Owner with bar");
  owner2.setGeometry(560, 260, 400, 200);
  owner2.show();

  std::unique_ptr<TProgressWindow> wait;
  std::unique_ptr<TProgressWindow> waitBar;
  QTimer::singleShot(300, [&] {
    wait = std::make_unique<TProgressWindow>(&owner, false);
    wait->SetProgress(GetLangString(72), 0);
    waitBar = std::make_unique<TProgressWindow>(&owner2, true);
    waitBar->SetProgress(GetLangString(72), 40);
    natural.FLitrInEdit->setFocus();
  });
  QTimer::singleShot(1200, [&] {
    if (!readyFile.isEmpty()) {
      QFile f(readyFile);
      f.open(QIODevice::WriteOnly);
    }
  });
  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  const int rc = app.exec();
  wait.reset();
  waitBar.reset();
  return rc;
}
