// SPDX-License-Identifier: MIT
#include "StationNotes.h"

#include "LangIds.h"
#include "LangTable.h"
#include "MsgBox.h"

namespace {

// The language's text, or AEnglish where no language is loaded or the text is missing.
QString Text(int AId, const char* AEnglish) {
  // A missing id comes back from GetLangString as MissingLangString(AId). Comparing against that
  // placeholder detects the gap, and the English text is used instead.
  if (CurrentLangTable()) {
    const QString s = GetLangString(AId);
    if (s != MissingLangString(AId)) return s;
  }
  return QString::fromUtf8(AEnglish);
}

}  // namespace

// Each listed kind fills a translatable template, with File as %1 and Detail as %2.
// PasswordLineRemoved, and any kind not listed, falls through to the note's own stored Text.
QString StationNoteText(const TDMNote& ANote) {
  const QString file = QString::fromStdString(ANote.File);
  const QString detail = QString::fromStdString(ANote.Detail);
  using namespace lang;
  switch (ANote.Kind) {
    case TDMNoteKind::PasswordLineLeft:
      return Text(lsFilesNotePasswordLeft,
                  "%1 still holds the initial password: remove that line. (The file could not "
                  "be rewritten: %2)")
          .arg(file, detail);
    case TDMNoteKind::PasswordLineNotStored:
      return Text(lsFilesNotePasswordNotStored,
                  "%1 holds an initial password that is not the stored one: it is not used; "
                  "remove that line.")
          .arg(file);
    case TDMNoteKind::InstallIniUnread:
      return Text(lsFilesNoteIniUnread, "%1 was not read: %2").arg(file, detail);
    case TDMNoteKind::PasswordNotText:
      // Here Detail fills the line position in the text, after "line".
      return Text(lsFilesNotePasswordNotText,
                  "%1, line %2: the initial password is not text in UTF-8 or UTF-16 (save the "
                  "file as UTF-8); no password was stored from it.")
          .arg(file, detail);
    case TDMNoteKind::PasswordLineRemoved:
      break;
  }
  return QString::fromStdString(ANote.Text);
}

// Notes whose NeedsAction() is false are skipped. The paragraphs are separated by a blank line. An
// empty vector, or one with no actionable note, gives an empty string.
QString StationNotesText(const std::vector<TDMNote>& ANotes) {
  QStringList parts;
  for (const TDMNote& n : ANotes)
    if (n.NeedsAction()) parts << StationNoteText(n);
  return parts.join(QStringLiteral("\n\n"));
}

void ShowStationNotes(TDM& ADM) {
  const QString text = StationNotesText(ADM.Notes);
  // All notes are cleared before the box is shown, including those that needed no action, so a
  // second call shows nothing. The box appears only when some text remains.
  ADM.Notes.clear();
  if (!text.isEmpty())
    MsgBox(text, Text(lang::lsFilesNotesCaption, "Station files"), MB_OK_);
}
