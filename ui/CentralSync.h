// SPDX-License-Identifier: MIT
// The station's side of the head office: after a shift close, when the station folder has a
// central.conf, `zarnic-admin sync` runs as a separate process (never on the UI thread,
// never on the poller). The status bar shows the station's id and the last sync's result;
// a sync asked for while one runs follows it, and a failed one is simply run again at the
// next close (or by hand).
#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>

class QProcess;

enum class TCentralSyncState { Never, Running, Done, Conflict, Unreachable, Failed, Behind };

// The exit code of `zarnic-admin sync` as a state (-1: crashed or did not start).
TCentralSyncState CentralSyncStateOf(int AExitCode);
// The status bar's text: station id and last sync (empty when neither is there); the time
// alone for a sync of today, the date too for an older one.
QString CentralStatusText(const QString& AStation, TCentralSyncState AState, const QDateTime& AWhen);

class TCentralSync : public QObject {
  Q_OBJECT
 public:
  // ADir: the station folder; AProgram: zarnic-admin (beside the station's executable by
  // default, else the one on PATH).
  explicit TCentralSync(const QString& ADir, QObject* AParent = nullptr,
                        const QString& AProgram = QString());
  ~TCentralSync() override;
  bool Configured() const;  // central.conf in the folder
  // Starts a sync when configured; while one runs, another follows it. Returns at once.
  void Start();
  TCentralSyncState State() const { return FState; }
  QDateTime When() const { return FWhen; }
  QString Reason() const { return FReason; }  // the sync's last line (its result or error)
  QString Station() const { return FStation; }
  QString StatusText() const { return CentralStatusText(FStation, FState, FWhen); }
  // The last sync's result as `zarnic-admin sync` left it in central.last (also a sync the
  // timer ran, or one before a restart); false when there is none.
  bool LoadLast();
  bool Pending() const { return FPending; }
  static constexpr int kMaxSyncMs = 10 * 60 * 1000;

 signals:
  void Changed();

 private:
  void Launch();
  void Finished(int AExitCode, bool ACrashed);
  QString FDir, FProgram, FStation, FReason;
  QProcess* FProcess = nullptr;
  TCentralSyncState FState = TCentralSyncState::Never;
  QDateTime FWhen;
  bool FPending = false;
};
