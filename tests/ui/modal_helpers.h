// SPDX-License-Identifier: MIT
// Answers modal dialogs from a test: the action runs once the dialog of the given class is
// the active modal widget (it is looked for every few milliseconds for up to five seconds).
#pragma once
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>

// Returns the watcher; deleting it (CancelModal) withdraws the action.
template <class T>
QPointer<QTimer> OnModal(std::function<void(T*)> AAct) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, AAct] {
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      AAct(d);
      return;
    }
    if (++*tries > 1000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return timer;
}

inline void CancelModal(const QPointer<QTimer>& AWatcher) {
  if (!AWatcher) return;
  AWatcher->stop();
  AWatcher->deleteLater();
}

// Replaces the text of a field as a user does: select all, then type.
inline void TypeInto(QLineEdit* AEdit, const QString& AText) {
  AEdit->setFocus();
  AEdit->selectAll();
  if (AText.isEmpty())
    QTest::keyClick(AEdit, Qt::Key_Delete);
  else
    QTest::keyClicks(AEdit, AText);
}

inline void TypeInto(QSpinBox* ABox, const QString& AText) {
  TypeInto(ABox->findChild<QLineEdit*>(), AText);
}
