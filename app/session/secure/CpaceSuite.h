#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

// The steps of CPace (draft-irtf-cfrg-cpace-21) for the cipher suite CPACE-RISTR255-SHA512:
// the group ristretto255 and the hash SHA-512, both from libsodium. Each function is one step
// of the draft under the draft's own name, with the draft's exact encodings, so that every
// intermediate value can be checked against the published test vectors. Group elements are
// always in their public 32-byte encoding.
namespace cpace {

inline constexpr QByteArrayView kDsi = "CPaceRistretto255";
inline constexpr QByteArrayView kDsiIsk = "CPaceRistretto255_ISK";
inline constexpr QByteArrayView kMacKeyLabel = "CPaceMac";
inline constexpr int kHashBlockSize = 128; // SHA-512's input block, H.s_in_bytes
inline constexpr int kHashSize = 64;       // SHA-512's output, H.b_in_bytes
inline constexpr int kElementSize = 32;
inline constexpr int kScalarSize = 32;
inline constexpr int kIskSize = kHashSize;
inline constexpr int kTagSize = 64;

// LEB128 length of `data`, then `data`.
QByteArray prependLen(QByteArrayView data);

// prependLen of each part, concatenated.
QByteArray lvCat(std::initializer_list<QByteArrayView> parts);

// lv_cat(dsi, prs, zero padding, ci, sid): the padding makes the encoded DSI and PRS fill the
// hash's first input block, so that the hashing time does not depend on a short password.
QByteArray generatorString(QByteArrayView dsi, QByteArrayView prs, QByteArrayView ci, QByteArrayView sid,
                           int hashBlockSize);

// SHA-512 of the generator string.
QByteArray generatorHash(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid);

// The encoded generator g: ristretto255's element derivation of generatorHash().
QByteArray calculateGenerator(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid);

// 32 random bytes with the bits from 252 up cleared: a scalar below the group order.
QByteArray sampleScalar();

// The neutral element's encoding, G.I: 32 zero bytes.
QByteArray identity();

// encode(y * decode(X)), or identity() when X is no valid encoding or the product is neutral.
QByteArray scalarMultVfy(QByteArrayView y, QByteArrayView encodedPoint);

// Initiator-responder transcript: lv_cat(Ya, ADa) || lv_cat(Yb, ADb).
QByteArray transcriptIr(QByteArrayView ya, QByteArrayView ada, QByteArrayView yb, QByteArrayView adb);

// ISK = SHA-512(lv_cat(DSI || "_ISK", sid, K) || transcript).
QByteArray intermediateSessionKey(QByteArrayView sid, QByteArrayView k, QByteArrayView transcript);

// mac_key = SHA-512("CPaceMac" || sid || ISK): plain concatenation, as the draft writes it.
QByteArray macKey(QByteArrayView sid, QByteArrayView isk);

// HMAC-SHA-512 under the whole 64-byte mac_key over the sender's own lv_cat(Y, AD).
QByteArray confirmationTag(QByteArrayView macKey, QByteArrayView y, QByteArrayView ad);

} // namespace cpace
