#pragma once

#include "RelayElement.h"
#include "SharedState.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class Clock;
class Forms;
class LoopbackListener;
class SettingsStore;

// The start-up form: never shown, it starts the program, listens for the Messenger client on the
// loopback interface and hosts one relay element per accepted connection.
class frmMain : public QObject
{
    Q_OBJECT

public:
    using ElementFactory = std::function<std::unique_ptr<RelayElement>()>;
    // Opens the listening socket on the port: its descriptor, or -errno.
    using ListenStep = std::function<int(quint16 port)>;
    // Whether an accepted connection may be served.
    using PeerCheck = std::function<bool(int fd)>;

    static constexpr quint16 ListenPort = 1090;

    enum class LoadResult
    {
        Listening,
        // The load step stopped at a failure other than a taken port; the program runs on.
        Failed,
        // The port is taken: the program must end.
        DuplicateInstance,
    };

    struct MenuItem
    {
        QString name;    // empty for a separator
        QString caption; // "-" for a separator
        std::function<void()> handler;
    };

    frmMain(SettingsStore &settings, const Clock &clock, Forms &forms, ElementFactory factory,
            quint16 port = ListenPort, QObject *parent = nullptr);
    ~frmMain() override;

    LoadResult Form_Load();

    // Tests replace how the port is opened and who may connect.
    void setListenStep(ListenStep step) { m_listenStep = std::move(step); }
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    // The shared state of the run.
    SharedState shared;

    void AddControl();
    // The element of that index, or null once it is gone.
    RelayElement *element(int index) const;
    int elementCount() const { return int(m_elements.size()); }
    int proxycount() const { return m_proxycount; }
    bool listening() const;
    // The port listened on (the one the system chose when constructed with port 0).
    quint16 listenPort() const;

    // The tray icon's context menu, mnupopup.
    const QList<MenuItem> &mnupopup() const { return m_menu; }

    void mnuhelp_Click();
    void mnuoptions_Click();
    void mnunotes_Click();
    void mnulog_Click();
    void mnuabout_Click();

    void Winsock1_ConnectionRequest(qintptr requestID);
    void MSNProxy1_popup(int index, const QByteArray &message);
    void MSNProxy1_log(int index, const QByteArray &message);
    void MSNProxy1_LostConnection(int index);

signals:
    // A relay element has gone (tests and the benchmark watch for it).
    void elementUnloaded(int index);

private:
    // A request that came when no descriptor was left: it gets an element as any request does,
    // which only refuses it.
    void refuseRequest(qintptr requestID);

    SettingsStore &m_settings;
    const Clock &m_clock;
    Forms &m_forms;
    ElementFactory m_factory;
    quint16 m_port;
    ListenStep m_listenStep;
    PeerCheck m_peerCheck;
    std::unique_ptr<LoopbackListener> m_listener;
    std::map<int, std::unique_ptr<RelayElement>> m_elements;
    int m_proxycount = 0;
    QList<MenuItem> m_menu;
};
