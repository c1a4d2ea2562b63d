// SPDX-License-Identifier: MIT
#include "CentralSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include "LangLocale.h"
#include <QProcess>
#include <QTimer>

#include "Central.h"
#include "LangIds.h"
#include "LangTable.h"

// Maps the admin tool's exit code to a sync state; any code not listed, including the -1 that
// Finished passes for a failed start, becomes Failed.
TCentralSyncState CentralSyncStateOf(int AExitCode) {
  switch (AExitCode) {
    case Central::kOk: return TCentralSyncState::Done;
    case Central::kConflict: return TCentralSyncState::Conflict;
    case Central::kUnreachable: return TCentralSyncState::Unreachable;
    case Central::kBehind: return TCentralSyncState::Behind;
    default: return TCentralSyncState::Failed;
  }
}

// Builds the status line from a station part, left out when no station id was read, and a state
// part, joined by two spaces. A sync from today shows only its time; an older one shows date and
// time, both in the language's locale.
QString CentralStatusText(const QString& AStation, TCentralSyncState AState, const QDateTime& AWhen) {
  QStringList parts;
  if (!AStation.isEmpty()) parts << GetLangString(lang::lsOfficeStation).arg(AStation);
  const QString when = AWhen.date() == QDate::currentDate()
                           ? LangLocale().toString(AWhen.time(), QLocale::ShortFormat)
                           : LangLocale().toString(AWhen, QLocale::ShortFormat);
  switch (AState) {
    // Never adds no state text, so without a station the result is empty.
    case TCentralSyncState::Never: break;
    case TCentralSyncState::Running: parts << GetLangString(lang::lsOfficeSyncRunning); break;
    case TCentralSyncState::Done: parts << GetLangString(lang::lsOfficeSyncDone).arg(when); break;
    case TCentralSyncState::Conflict:
      parts << GetLangString(lang::lsOfficeSyncParked).arg(when);
      break;
    case TCentralSyncState::Unreachable:
      parts << GetLangString(lang::lsOfficeSyncUnreachable).arg(when);
      break;
    case TCentralSyncState::Failed: parts << GetLangString(lang::lsOfficeSyncFailed).arg(when); break;
    case TCentralSyncState::Behind: parts << GetLangString(lang::lsOfficeSyncBehind).arg(when); break;
  }
  return parts.join(QStringLiteral("  "));
}

TCentralSync::TCentralSync(const QString& ADir, QObject* AParent, const QString& AProgram)
    : QObject(AParent), FDir(ADir), FProgram(AProgram) {
  // With no program given, the admin tool beside the executable is used if it is executable there;
  // otherwise the bare name is left to the search path.
  if (FProgram.isEmpty()) {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/zarnic-admin");
    FProgram = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("zarnic-admin");
  }
  if (const auto id = Central::ReadStationId(QFile::encodeName(ADir).toStdString()))
    FStation = QString::fromStdString(*id);
  LoadLast();
}

// Restores the last result from central.last: an ISO time, the exit code and the reason, separated
// by tabs, with any further tabs in the reason turned into spaces. A missing file, a bad time or a
// bad code keeps the defaults and returns false.
bool TCentralSync::LoadLast() {
  QFile f(QDir(FDir).filePath(QStringLiteral("central.last")));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QStringList parts = QString::fromUtf8(f.read(64 * 1024)).trimmed().split(QLatin1Char('\t'));
  if (parts.size() < 3) return false;
  const QDateTime when = QDateTime::fromString(parts[0], Qt::ISODate);
  bool ok = false;
  const int code = parts[1].toInt(&ok);
  if (!when.isValid() || !ok) return false;
  FWhen = when;
  FState = CentralSyncStateOf(code);
  FReason = parts.mid(2).join(QLatin1Char(' '));
  return true;
}

TCentralSync::~TCentralSync() {
  // A sync cut short leaves only whole shifts; the next one sends the rest.
  if (FProcess) {
    // Disconnected first, so that the kill below cannot call Finished on an object being
    // destroyed.
    FProcess->disconnect(this);
    FProcess->kill();
    FProcess->waitForFinished(1000);
  }
}

bool TCentralSync::Configured() const {
  return QFileInfo::exists(QDir(FDir).filePath(QStringLiteral("central.conf")));
}

// Does nothing without central.conf. A request during a running sync only sets a flag, and
// Finished starts one more run afterwards, however many requests came in.
void TCentralSync::Start() {
  if (!Configured()) return;
  if (FProcess) {
    FPending = true;
    return;
  }
  Launch();
}

void TCentralSync::Launch() {
  FPending = false;
  FProcess = new QProcess(this);
  // Merged output lets Finished take the tool's last line as the reason; a null stdin keeps the
  // tool from waiting for input.
  FProcess->setProcessChannelMode(QProcess::MergedChannels);
  FProcess->setStandardInputFile(QProcess::nullDevice());
  connect(FProcess, &QProcess::finished, this, [this](int ACode, QProcess::ExitStatus AStatus) {
    Finished(ACode, AStatus == QProcess::CrashExit);
  });
  connect(FProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError AError) {
    // Only a failed start is passed on, as a crash, since no finished signal follows it.
    if (AError == QProcess::FailedToStart) Finished(-1, true);
  });
  FState = TCentralSyncState::Running;
  FProcess->start(FProgram, {QStringLiteral("--dir"), FDir, QStringLiteral("sync")});
  // A sync that hangs (a network that swallows packets) is ended, so that the next close
  // starts a fresh one; what it had committed stays, the rest is sent next time.
  QProcess* p = FProcess;
  QTimer::singleShot(kMaxSyncMs, p, [p] { p->kill(); });
  emit Changed();
}

void TCentralSync::Finished(int AExitCode, bool ACrashed) {
  // A null process means the result was already taken, so a second report is ignored.
  if (!FProcess) return;
  const QStringList lines =
      QString::fromUtf8(FProcess->readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  FReason = lines.isEmpty() ? FProcess->errorString() : lines.back();
  // Deleted later, because this runs inside the process's own signal.
  FProcess->deleteLater();
  FProcess = nullptr;
  FState = ACrashed ? TCentralSyncState::Failed : CentralSyncStateOf(AExitCode);
  FWhen = QDateTime::currentDateTime();
  emit Changed();
  if (FPending) Launch();
}
