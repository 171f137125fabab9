// A Qt test's way to answer a modal window (a message box, a file dialog) that a click opens:
// the click runs the window's own event loop, so the answer has to come from a timer.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// Runs `act` on the next modal window other than `except` once it is up; returns at once.
inline void OnNextModal(QWidget *except, std::function<void(QWidget *)> act) {
    // Acts again on every tick while that window is up (one closed before its own event loop
    // runs would otherwise stay open for good); stops once it is gone.
    auto *timer = new QTimer(qApp); // freed with the application if it never stops
    auto ticks = std::make_shared<int>(0);
    auto first = std::make_shared<QPointer<QWidget>>();
    auto acted = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        const bool ours = modal != nullptr && modal != except && (!*acted || *first == modal);
        if (ours) {
            *first = modal;
            *acted = true;
            act(modal);
        } else if (*acted || ++*ticks > 1200) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(25);
}

// Runs `act` on whatever modal window is up, on every tick, until `act` returns false (or 30 s
// pass without one); for a sequence of windows, such as a message before a program's dialog.
inline void OnEveryModal(std::function<bool(QWidget *)> act) {
    auto *timer = new QTimer(qApp); // freed with the application if it never stops
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if ((modal != nullptr && !act(modal)) || ++*ticks > 1200) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(25);
}

} // namespace testsupport
