/*
 * Implements the exchange's steps as stateless functions over byte strings. Password, channel and
 * session identifiers become a generator; scalarMultVfy() makes first the public share from it and
 * then the shared point from the peer's share. That point and the transcript are hashed into the
 * session key, which yields the MAC key and from it the confirmation tags. Length prefixes keep
 * neighbouring fields from running into each other wherever lvCat() is used.
 */
#include "CpaceSuite.h"

#include <sodium.h>

#include <algorithm>

namespace cpace {

namespace {

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

QByteArray sha512(std::initializer_list<QByteArrayView> parts)
{
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // The parts are hashed as one continuous message with no separators, so a caller that needs
    // field boundaries must encode them itself.
    for (QByteArrayView part : parts)
        crypto_hash_sha512_update(&state, bytes(part), size_t(part.size()));
    QByteArray digest(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512_final(&state, bytes(digest));
    return digest;
}

} // namespace

QByteArray prependLen(QByteArrayView data)
{
    QByteArray out;
    quint64 length = quint64(data.size());
    // Seven bits go out per byte, lowest first, and the high bit says that more follow: 300
    // becomes 0xAC 0x02. The loop body runs at least once, so empty data still gets a single zero
    // length byte.
    do {
        const auto low = char(length & 0x7f);
        length >>= 7;
        out.append(length ? char(low | 0x80) : low);
    } while (length);
    out.append(data);
    return out;
}

QByteArray lvCat(std::initializer_list<QByteArrayView> parts)
{
    QByteArray out;
    for (QByteArrayView part : parts)
        out.append(prependLen(part));
    return out;
}

QByteArray generatorString(QByteArrayView dsi, QByteArrayView prs, QByteArrayView ci, QByteArrayView sid,
                           int hashBlockSize)
{
    // The final 1 is the length byte of the padding itself. A 6-byte password takes 7 bytes and
    // the 17-byte DSI 18, so used is 26 and the padding 102, which fills the 128-byte block
    // exactly. A password too long for the block gets empty padding, still with its length byte.
    const qsizetype used = prependLen(prs).size() + prependLen(dsi).size() + 1;
    const QByteArray zeroPadding(std::max<qsizetype>(0, hashBlockSize - used), '\0');
    return lvCat({dsi, prs, zeroPadding, ci, sid});
}

QByteArray generatorHash(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid)
{
    QByteArray genStr = generatorString(kDsi, prs, ci, sid, kHashBlockSize);
    QByteArray hash = sha512({genStr});
    sodium_memzero(genStr.data(), size_t(genStr.size())); // it holds the password
    return hash;
}

QByteArray calculateGenerator(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid)
{
    QByteArray hash = generatorHash(prs, ci, sid);
    QByteArray g(crypto_core_ristretto255_BYTES, Qt::Uninitialized);
    crypto_core_ristretto255_from_hash(bytes(g), bytes(hash));
    sodium_memzero(hash.data(), size_t(hash.size()));
    return g;
}

QByteArray sampleScalar()
{
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    QByteArray y(kScalarSize, Qt::Uninitialized);
    do {
        randombytes_buf(y.data(), size_t(y.size()));
        // Scalars are little-endian, so the last byte holds the top bits. Clearing its upper four
        // keeps the value below 2^252, and the group order is slightly larger than that.
        y[kScalarSize - 1] = char(y[kScalarSize - 1] & 0x0f); // group_size_bits = 252
    } while (sodium_is_zero(bytes(y), size_t(y.size())));
    return y;
}

QByteArray identity()
{
    return QByteArray(kElementSize, '\0');
}

QByteArray scalarMultVfy(QByteArrayView y, QByteArrayView encodedPoint)
{
    // libsodium gets bare pointers and reads fixed sizes, so a wrong length must be stopped here.
    // It gives the same result as a bad point, which leaves callers one value to test for.
    if (y.size() != kScalarSize || encodedPoint.size() != kElementSize)
        return identity();
    QByteArray product(kElementSize, Qt::Uninitialized);
    // libsodium refuses both an undecodable point and a neutral product.
    if (crypto_scalarmult_ristretto255(bytes(product), bytes(y), bytes(encodedPoint)) != 0)
        return identity();
    return product;
}

QByteArray transcriptIr(QByteArrayView ya, QByteArrayView ada, QByteArrayView yb, QByteArrayView adb)
{
    return lvCat({ya, ada}) + lvCat({yb, adb});
}

QByteArray intermediateSessionKey(QByteArrayView sid, QByteArrayView k, QByteArrayView transcript)
{
    QByteArray prefix = lvCat({kDsiIsk, sid, k});
    // The transcript follows the prefix without a length of its own; its fields already carry
    // theirs.
    QByteArray isk = sha512({prefix, transcript});
    sodium_memzero(prefix.data(), size_t(prefix.size())); // it holds K
    return isk;
}

QByteArray macKey(QByteArrayView sid, QByteArrayView isk)
{
    return sha512({kMacKeyLabel, sid, isk});
}

QByteArray confirmationTag(QByteArrayView macKey, QByteArrayView y, QByteArrayView ad)
{
    // The one-shot crypto_auth_hmacsha512() takes a 32-byte key; the streaming form takes the
    // whole mac_key, as HMAC does.
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, bytes(macKey), size_t(macKey.size()));
    const QByteArray message = lvCat({y, ad});
    crypto_auth_hmacsha512_update(&state, bytes(message), size_t(message.size()));
    QByteArray tag(crypto_auth_hmacsha512_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha512_final(&state, bytes(tag));
    return tag;
}

} // namespace cpace
