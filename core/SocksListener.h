#pragma once

#include <QTcpServer>
#include <functional>

// The listener hands each pending connection on by its descriptor, so that the relay element
// takes it over itself.
class SocksListener : public QTcpServer
{
    Q_OBJECT

public:
    explicit SocksListener(std::function<void(qintptr)> onRequest, QObject *parent = nullptr)
        : QTcpServer(parent), m_onRequest(std::move(onRequest))
    {
    }

protected:
    void incomingConnection(qintptr socketDescriptor) override { m_onRequest(socketDescriptor); }

private:
    std::function<void(qintptr)> m_onRequest;
};
