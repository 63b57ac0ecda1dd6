#ifndef MESSENGERWATCH_H
#define MESSENGERWATCH_H

#include "dialogpublic.h"
#include "messenger.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QStringList>

#include <functional>

// What the control channel's tests watch of a Messenger: its signals to the window as short
// texts, and the prompts on screen.

// "page:message" of every visible prompt, in the order of the application's windows.
inline QStringList visiblePrompts()
{
    QStringList shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* prompt = qobject_cast<DialogPublic*>(widget);
        if (!prompt || !prompt->isShown())
            continue;
        const int page = prompt->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
        static const char* const labels[] = {"label_msg", "label_request_msg", "label_msg_msg"};
        shown << QStringLiteral("%1:%2").arg(page).arg(prompt->findChild<QLabel*>(QLatin1String(labels[page]))->text());
    }
    return shown;
}

// Hands every signal of m to add, in the order emitted, as a short text ("code 4",
// "auth castMode 1", "confirmInvitateCast", ...), for as long as context lives.
inline void watchSignals(Messenger* m, QObject* context, const std::function<void(const QString&)>& add)
{
    QObject::connect(m, &Messenger::Proces_connect_messages, context,
                     [add](short code) { add(QStringLiteral("code %1").arg(code)); });
    QObject::connect(m, &Messenger::Sendauthchoose, context,
                     [add](const QString& key, const QString& value) { add(QStringLiteral("auth %1 %2").arg(key, value)); });
    QObject::connect(m, &Messenger::signalSupportTVMirror, context,
                     [add](bool on) { add(QStringLiteral("supportTVMirror %1").arg(on)); });
    QObject::connect(m, &Messenger::confirmInvitateCastSignal, context,
                     [add] { add(QStringLiteral("confirmInvitateCast")); });
    QObject::connect(m, &Messenger::signalIsSafeMode, context,
                     [add](bool on) { add(QStringLiteral("safeMode %1").arg(on)); });
    QObject::connect(m, &Messenger::signalRefuseTVMirror, context, [add] { add(QStringLiteral("refuseTVMirror")); });
    QObject::connect(m, &Messenger::signalDisableReconnectTVMirror, context,
                     [add] { add(QStringLiteral("disableReconnectTVMirror")); });
}

#endif // MESSENGERWATCH_H
