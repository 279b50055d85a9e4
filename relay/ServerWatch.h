#pragma once

#include "ElementState.h"
#include "Options.h"
#include "ProtocolWatch.h"
#include "WatchServices.h"

// Every command from the server: learns the user's address and name and the conversation's
// partner, raises the contact alerts, keeps the last thing each contact said, and timestamps
// incoming text.
class ServerWatch
{
public:
    explicit ServerWatch(WatchServices services) : m_services(std::move(services)) {}

    void inspect(Block &block, ElementState &element, ElementIO &io);

private:
    bool optionOn(Options::Key key) const;
    // The name the open and join alerts give: the address, or the friendly name by the option.
    bool byFriendlyName() const;
    QByteArray bold(const QByteArray &name) const;
    // The address is the user's own (the shared e-mail address).
    bool isUser(QByteArrayView address) const;

    void USR(const Block &block, const ElementState &element);
    void REA(const Block &block);
    void JOI(const Block &block, ElementState &element, ElementIO &io);
    void IRO(const Block &block, ElementState &element);
    void FLN(const Block &block, ElementIO &io);
    void RNG(const Block &block, ElementIO &io);
    void MSG(Block &block);
    void BYE(const Block &block, ElementState &element, ElementIO &io);
    void PRP(const Block &block);

    WatchServices m_services;
};
