// The one book of an older account server, which keeps a single
// address-book document per account: read whole with one GET, written back
// whole with one POST after every local edit. Edits change the local lists
// first; the lists as pushed stay what is shown.
#pragma once

#include "models/ab_model.h"

namespace velmora {

// The document as read: the peers within the limit and those past it.
struct LegacyDocument {
    QStringList tags;
    PeerList peers, pastLimit;
    QMap<QString, QRgb> tagColors;
};

class LegacyAb : public BaseAb {
    Q_OBJECT
public:
    using BaseAb::BaseAb;
    QString name() const override { return kLegacyAbName; }

    // The server's limit of peers in the book; 0 or less means none.
    int licensedDevices = 0;

    QCoro::Task<std::optional<QString>> addPeers(QList<OrderedJson> peerMaps) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> addTags(QStringList tags, QMap<QString, QRgb> colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, QRgb color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<void> syncFromRecent(PeerList recent) override;
    bool isFull() const override;

    // Writes the document; false when nobody is signed in or the server
    // refused it (the reason in pushError, toasted when asked).
    QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
    // Peers the document holds past the limit: not shown or edited, but
    // written back as they came so that a push does not delete them.
    const PeerList &peersPastLimit() const { return pastLimit_; }

    // What a peer learnt elsewhere goes into the book's peer: its hash,
    // username, hostname and platform when known; its alias only when the
    // book's is empty.
    static void merge(Peer &into, const Peer &from);
    // Reads a decoded document; throws PayloadTypeError for one of the
    // wrong form.
    static LegacyDocument decodeDocument(const OrderedJson &document, int licensedDevices);

protected:
    QCoro::Task<bool> pullAbImpl(bool quiet) override;

private:
    // Rebuilds the lists from a decoded document; a document of the wrong
    // form throws before anything changed, and online flags stay.
    void deserialize(const OrderedJson &document);
    // Derived colours for the tags that have none, avoiding those in use.
    void colourNewTags(QMap<QString, QRgb> &colors) const;
    // Fills what the peer lacks from the accessible devices.
    void mergePeerFromGroup(Peer &peer) const;

    PeerList pastLimit_;
};

} // namespace velmora
