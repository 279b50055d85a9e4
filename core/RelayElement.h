#pragma once

#include <QByteArray>
#include <QObject>

// One relayed client connection, as the start-up form sees it. The relay library provides the
// real element; the start-up form only creates, addresses and drops them.
class RelayElement : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Takes over the accepted connection with this descriptor.
    virtual void Connect(qintptr requestID) = 0;
    // Answers the accepted connection at once with a refusal and closes it, when the process
    // has no descriptor left to serve it; LostConnection follows.
    virtual void Refuse(qintptr requestID) = 0;
    virtual void SetFormID(int formID) = 0;
    // Sends an already encoded friendly name on the server connection; false when it could not
    // be sent.
    virtual bool ChangeNick(const QByteArray &strcommand) = 0;

signals:
    void popup(const QByteArray &message);
    void log(const QByteArray &message);
    void LostConnection();
};
