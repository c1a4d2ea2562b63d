// SPDX-License-Identifier: MIT
// Prints where the station's controls are inside its main window, for the end-to-end tests
// that click them with real mouse events. Builds the same objects the program builds (main
// window, dialogs, N dispensers without a port, the language file applied, the panels laid
// out) on the same display, shows the window without putting it on screen, and prints one
// line per control: "name x y width height" in window coordinates.
//   e2e_layout_probe N LANGFILE
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>
#include <cstdlib>

#include "LangTable.h"
#include "Station.h"
#include "Trk.h"
#include "VisTrk.h"
#include "fMain.h"

namespace {

void Print(const char* AName, int AIndex, const QWidget* AWidget) {
  if (!AWidget) return;
  const QPoint p = AWidget->mapTo(Form1, QPoint(0, 0));
  if (AIndex >= 0)
    std::printf("%s%d %d %d %d %d\n", AName, AIndex, p.x(), p.y(), AWidget->width(),
                AWidget->height());
  else
    std::printf("%s %d %d %d %d\n", AName, p.x(), p.y(), AWidget->width(), AWidget->height());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_layout_probe N LANGFILE\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  QApplication app(argc, argv);
  CreateStationObjects();
  if (!LoadLanguage(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "e2e_layout_probe: cannot read %s\n", argv[2]);
    return 1;
  }
  for (int i = 0; i < n; ++i)
    Form1->FTRKs.push_back(new TTRK(Form1, i + 1, i + 1, 199 * i + 3, 3, nullptr));
  if (n > 0) Form1->ArrangePanels();
  Form1->ApplyLanguage();
  Form1->setAttribute(Qt::WA_DontShowOnScreen);
  Form1->show();
  QApplication::processEvents();

  Print("window", -1, Form1);
  const QTabBar* bar = Form1->vPages->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    const QRect r = bar->tabRect(i);
    const QPoint p = bar->mapTo(Form1, r.topLeft());
    std::printf("tab%d %d %d %d %d\n", i, p.x(), p.y(), r.width(), r.height());
  }
  for (int i = 0; i < n; ++i) {
    const TVisTRK* v = Form1->FTRKs[static_cast<size_t>(i)]->FVisTRK;
    Print("panel", i + 1, v->FGroup);
    Print("price", i + 1, v->FPriceEdit);
    Print("litr", i + 1, v->FLitrInEdit);
    Print("cash", i + 1, v->FCashInEdit);
    Print("startstop", i + 1, v->FStartStopBtn);
    Print("auto", i + 1, v->FAutoBtn);
  }
  Print("orders", -1, Form1->TntOrderGrid);
  // Controls of the other pages, each page brought forward without its show handler (which
  // would read the databases this probe does not open).
  const QSignalBlocker quiet(Form1->vPages);
  Form1->vPages->setCurrentIndex(1);
  QApplication::processEvents();
  Print("closeduty", -1, Form1->tbtCloseDuty);
  Print("history", -1, Form1->tbtShiftHistory);
  Print("metertests", -1, Form1->tbtMeterTests);
  Print("sumgrid", -1, Form1->tsgSum);
  Form1->vPages->setCurrentIndex(2);
  QApplication::processEvents();
  Print("save", -1, Form1->tbtSave);
  Print("monitor", -1, Form1->tbtLineMonitor);
  Print("lang", -1, Form1->tcbLang);
  Print("comport", -1, Form1->tcbCOMPORT);
  Print("trkgrid", -1, Form1->tsgTRK);
  Print("add", -1, Form1->tbtAdd);
  Print("edit", -1, Form1->tbtEdit);
  Print("del", -1, Form1->tbtDel);
  Print("changepass", -1, Form1->tbtnChangePass);
  std::fflush(stdout);
  std::_Exit(0);  // the objects die with the process, as the window's close leaves them
}
