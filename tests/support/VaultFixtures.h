#pragma once

#include "services/VaultItemOpener.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace korvane {

// The vault as the stores and tabs see it, locked or unlocked, without cryptography: it opens the items it
// knows by their ciphertext ("encrypted_blob") and seals a new item under a fresh ciphertext name
// ("sealed-1", ...) that it then knows, so a sealed copy can be read back. Records every opening.
class FakeVault final : public VaultItemOpener {
public:
    bool unlocked = false;
    QMap<QString, QByteArray> items; // encrypted_blob -> content (JSON text)
    QStringList opened;              // "blob/key/nonce" of every openItem call, in order
    int sealedCount = 0;

    bool isUnlocked() const override { return unlocked; }

    QCoro::Task<Json> openItem(QString blob, QString key, QString nonce) override
    {
        opened << blob + QLatin1Char('/') + key + QLatin1Char('/') + nonce;
        if (!unlocked)
            throw std::runtime_error("Vault is locked.");
        if (!items.contains(blob))
            throw std::invalid_argument("the item cannot be opened");
        co_return Json::parse(items.value(blob).toStdString());
    }

    QCoro::Task<SealedItem> sealItem(Json item) override
    {
        if (!unlocked)
            throw VaultLockedError("Vault is locked.");
        ++sealedCount;
        const QString blob = QStringLiteral("sealed-%1").arg(sealedCount);
        items.insert(blob, QByteArray::fromStdString(item.dump()));
        co_return SealedItem{blob, QStringLiteral("nonce-%1").arg(sealedCount),
                             QStringLiteral("key-%1").arg(sealedCount)};
    }

    // Like sealItem, but the item keeps the given key.
    QCoro::Task<SealedItem> resealItem(Json item, QString encryptedKey) override
    {
        SealedItem sealed = co_await sealItem(std::move(item));
        sealed.key = std::move(encryptedKey);
        co_return sealed;
    }
};

} // namespace korvane
