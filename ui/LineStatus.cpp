// SPDX-License-Identifier: MIT
// Texts about the line for the operator.
#include "LineStatus.h"

#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "LangLocale.h"
#include "../link/MyCOMM.h"
#include "../i18n/LangIds.h"
#include "LangTable.h"
#include "LangIds.h"

using namespace lang;

namespace {

// AText with %1 and %2 filled in; a text without them (a language file that lacks the
// string) gets the values appended instead.
QString Fill(const QString& AText, const QString& A1, const QString& A2 = QString()) {
  // A text without %1 gets the values appended after spaces and trimmed, so a null A2 leaves no
  // trailing space: "Answering" with 3 and 5 gives "Answering 3 5". With A2 null or no %2 in the
  // text, only %1 is filled in.
  if (!AText.contains(QLatin1String("%1"))) return (AText + QLatin1Char(' ') + A1 + QLatin1Char(' ') + A2).trimmed();
  if (A2.isNull() || !AText.contains(QLatin1String("%2"))) return AText.arg(A1);
  return AText.arg(A1, A2);
}

// Maps a port error number to the id of a language string in our own words, or 0 when there are
// none; callers take 0 as "use the system's text".
int ReasonString(int ACode) {
#ifdef _WIN32
  switch (ACode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
      return lsNoDevice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return lsInUse;  // a COM port another program holds answers "access denied"
    default:
      return 0;
  }
#else
  // errno values on other systems; only this branch has separate ids for permission, a non-serial
  // file and refused settings.
  switch (ACode) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return lsNoDevice;
    case EACCES:
    case EPERM:
      return lsNoPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return lsInUse;
    case ENOTTY:
    case EISDIR:
      return lsNotSerial;
    case EINVAL:
      return lsSettingsRefused;
    default:
      return 0;
  }
#endif
}
}  // namespace

QString PortErrorText(int ACode) {
  // A nonzero id gives our own words; otherwise the system's reason, decoded from the local 8-bit
  // encoding.
  if (const int n = ReasonString(ACode)) return GetLangString(n);
  return QString::fromLocal8Bit(PortErrorReason(ACode).c_str());
}

QString PortErrorHint(int ACode) {
#ifdef __linux__
  // The dialout hint only on Linux, and only for codes that map to "no permission".
  if (ReasonString(ACode) == lsNoPermission) return GetLangString(lsDialoutHint);
#else
  (void)ACode;
#endif
  return QString();
}

QString PortFailedMessage(const QString& APortName, int ACode) {
  // Built as: failed text and port name, ": reason" only for a nonzero code, the hint on its own
  // line when there is one, then the keeps-trying line.
  QString text = GetLangString(lsPortFailed) + QLatin1Char(' ') + APortName;
  if (ACode != 0) text += QStringLiteral(": ") + PortErrorText(ACode);
  const QString hint = PortErrorHint(ACode);
  if (!hint.isEmpty()) text += QLatin1Char('\n') + hint;
  return text + QLatin1Char('\n') + GetLangString(lsKeepsTrying);
}

QStringList LineStatusFields(const TLineStatus& AStatus) {
  QStringList f;
  if (!AStatus.HasPort) {
    f << GetLangString(lsPortLabel) + QLatin1Char(' ') + GetLangString(lsNoPortSet);
    f << GetLangString(lsNotOpen);
  } else {
    // The serial settings shown are fixed text, not read from the port.
    f << GetLangString(lsPortLabel) + QLatin1Char(' ') + AStatus.PortName +
             QStringLiteral("  9600 8O1");
    // Checked in order: open; a different device at the port name, worded by LinePortNote; any
    // other known error; otherwise just "not open".
    if (AStatus.Open)
      f << GetLangString(lsOpen);
    else if (AStatus.Error == kErrAnotherDevice)
      f << GetLangString(lsNotOpen) + QStringLiteral(": ") + LinePortNote(AStatus);
    else if (AStatus.Error != 0)
      f << GetLangString(lsNotOpen) + QStringLiteral(": ") + PortErrorText(AStatus.Error);
    else
      f << GetLangString(lsNotOpen);
  }
  f << Fill(GetLangString(lsAnswering), QString::number(AStatus.Answering),
            QString::number(AStatus.Configured));
  // A negative cycle shows "-"; otherwise two decimals with the language's decimal point, e.g. 1.5
  // gives "1.50".
  f << Fill(GetLangString(lsCycle), AStatus.CycleSeconds < 0
                                        ? QStringLiteral("-")
                                        : LangNumberText(QString::number(AStatus.CycleSeconds, 'f', 2)));
  if (!AStatus.Mode.isEmpty()) f << AStatus.Mode;
  return f;
}

QString LinePortNote(const TLineStatus& AStatus) {
  // Empty unless a port is stored, it is not open and the error is kErrAnotherDevice.
  if (!AStatus.HasPort || AStatus.Open || AStatus.Error != kErrAnotherDevice) return QString();
  return Fill(GetLangString(lang::lsLinkAnotherDevice), AStatus.PortName);
}
