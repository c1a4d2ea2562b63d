// SPDX-License-Identifier: MIT
// reliability_station: the station as the program builds it (the five objects, the real
// port named in Config.db, the duty loaded, unfinished orders handed back), with nobody at
// the window: every dispenser is switched to automatic mode, message boxes are answered and
// logged, duties are closed on a timer, and a bounded run ends by draining every dispenser
// and closing the duty. The crash test kills it; scripts/soak runs it for long.
//
// usage: reliability_station --dir DIR [--run-ms N] [--close-every-ms N] [--drain-ms N]
// Lines on standard output (flushed at once):
//   ready duty=D trks=N restored=R     every dispenser in automatic mode; R orders were
//                                      handed back at the start
//   close-begin duty=D / close-end duty=D ok=0|1   around a duty close (ok=0: refused
//                                      because a dispenser turned busy meanwhile)
//   close-refused                      the refusal box of such a close
//   box <text>                         any other message box (answered OK)
//   drained / closed duty=D            end of a bounded run (exit 0)
//   stuck trk=T state=S order=0|1      a dispenser that did not drain in time (exit 3)
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LangTable.h"
#include "MsgBox.h"
#include "Station.h"
#include "Trk.h"
#include "fMain.h"

namespace {

void Line(const std::string& AText) {
  std::fputs((AText + "\n").c_str(), stdout);
  std::fflush(stdout);
}

long ArgNumber(const char* AText) {
  char* end = nullptr;
  const long v = std::strtol(AText, &end, 10);
  if (!*AText || *end || v < 0) {
    std::fprintf(stderr, "reliability_station: bad number '%s'\n", AText);
    std::exit(2);
  }
  return v;
}

bool Drained() {
  for (const TTRK* t : Form1->FTRKs)
    if (t->HasOrder() || t->FPtnLL->FState.load() != csIdle) return false;
  return true;
}

bool GInClose = false;

// A duty is closed only while no dispenser is busy: the close waits (up to 5 s) for such a
// moment as an operator would; one that turns busy during the close refuses it.
void CloseDuty(const char* ATag) {
  const qint64 until = QDateTime::currentMSecsSinceEpoch() + 5000;
  while (!Form1->AllTRKsIdle() && QDateTime::currentMSecsSinceEpoch() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  Line(std::string(ATag) + "-begin duty=" + std::to_string(Form1->FDutyID));
  const int32_t duty = Form1->FDutyID;
  GInClose = true;
  bool ok = false;
  try {
    ok = Form1->CloseDuty();
  } catch (...) {
    GInClose = false;
    throw;
  }
  GInClose = false;
  Line(std::string(ATag) + "-end duty=" + std::to_string(duty) + " ok=" + (ok ? "1" : "0"));
}

// The close's refusal names the busy dispensers after this text.
bool IsCloseRefusal(const QString& AText) {
  const QString head = GetLangString(83).section(QStringLiteral("%1"), 0, 0);
  return GInClose && !head.isEmpty() && AText.startsWith(head);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string dir;
  long runMs = 0, closeEveryMs = 0, drainMs = 60000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "reliability_station: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--dir")
      dir = argv[++i];
    else if (a == "--run-ms")
      runMs = ArgNumber(argv[++i]);
    else if (a == "--close-every-ms")
      closeEveryMs = ArgNumber(argv[++i]);
    else if (a == "--drain-ms")
      drainMs = ArgNumber(argv[++i]);
    else {
      std::fprintf(stderr, "reliability_station: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
    std::perror("reliability_station: chdir");
    return 2;
  }

  TStationApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZARNIC"));
  QApplication::setQuitOnLastWindowClosed(false);
  SetMsgBoxAnswerer([](const QString& AText, const QString&, int) {
    Line(IsCloseRefusal(AText) ? std::string("close-refused")
                               : "box " + AText.simplified().toStdString());
    return ID_OK_;
  });

  CreateStationObjects();
  const bool ready = RunReported([] {
    Form1->InitAfterCreate();
    return true;
  });
  if (!ready || Form1->FDBFailed || Form1->FTRKs.empty()) {
    Line("failed");
    DestroyStationObjects();
    return 1;
  }
  int restored = 0;
  for (const TTRK* t : Form1->FTRKs)
    if (t->HasOrder()) ++restored;
  // The mode button, pressed for each dispenser once its price has been read (automatic
  // mode refuses a dispenser without a price), as an operator would after the start.
  QTimer switcher;
  switcher.setInterval(100);
  const qint64 switchUntil = QDateTime::currentMSecsSinceEpoch() + 20000;
  QObject::connect(&switcher, &QTimer::timeout, [&] {
    bool all = true;
    for (TTRK* t : Form1->FTRKs) {
      if (t->FAutoMode) continue;
      if (t->FPtnLL->FPrice[1].load() > 0)
        t->AutoModeClick();
      else
        all = false;
    }
    if (all || QDateTime::currentMSecsSinceEpoch() > switchUntil) {
      switcher.stop();
      Line("ready duty=" + std::to_string(Form1->FDutyID) + " trks=" +
           std::to_string(Form1->FTRKs.size()) + " restored=" + std::to_string(restored));
    }
  });
  switcher.start();

  QTimer closer;
  if (closeEveryMs > 0) {
    closer.setInterval(static_cast<int>(closeEveryMs));
    QObject::connect(&closer, &QTimer::timeout, [] { RunReported([] { CloseDuty("close"); return true; }); });
    closer.start();
  }

  int rc = 0;
  QTimer drainer;
  if (runMs > 0) {
    QTimer::singleShot(static_cast<int>(runMs), [&] {
      closer.stop();
      // The end of the run: no new automatic orders; the running ones finish.
      for (TTRK* t : Form1->FTRKs)
        if (t->FAutoMode) t->AutoModeClick();
      const qint64 until = QDateTime::currentMSecsSinceEpoch() + drainMs;
      drainer.setInterval(200);
      QObject::connect(&drainer, &QTimer::timeout, [&, until] {
        if (Drained()) {
          drainer.stop();
          Line("drained");
          RunReported([] { CloseDuty("final"); return true; });
          Line("closed duty=" + std::to_string(Form1->FDutyID - 1));
          QApplication::quit();
        } else if (QDateTime::currentMSecsSinceEpoch() > until) {
          drainer.stop();
          for (const TTRK* t : Form1->FTRKs)
            if (t->HasOrder() || t->FPtnLL->FState.load() != csIdle)
              Line("stuck trk=" + std::to_string(t->FTRKNo) + " state=" +
                   std::to_string(t->FPtnLL->FState.load()) + " order=" +
                   std::to_string(t->HasOrder() ? 1 : 0));
          rc = 3;
          QApplication::quit();
        }
      });
      drainer.start();
    });
  }
  app.exec();
  DestroyStationObjects();
  return rc;
}
