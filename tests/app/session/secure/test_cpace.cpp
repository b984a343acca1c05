// CPace for ristretto255/SHA-512 against the published draft's test vectors, then the two
// parties of the peer link: agreement, refusal of bad shares and key confirmation.
#include "Cpace.h"
#include "CpaceSuite.h"
#include "PeerGreeting.h"

#include <QtTest>

namespace {

// QByteArray::fromHex() skips characters that are not hex digits, so a typo in a constant shows up
// as a shorter value, not as an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Bytes 0, 1, 2 and so on up to n - 1: counting(3) is 00 01 02. Varied content reveals shifted or
// dropped bytes that a constant fill would hide.
QByteArray counting(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(i));
    return out;
}

// Appendix B.3 of draft-irtf-cfrg-cpace-21 (ristretto255, SHA-512).
namespace draft {
// The constants of this namespace are inputs first (password, channel identifier, session id,
// associated data, secret scalars), then the result of each protocol step in the order in which it
// is computed.
const QByteArray prs = "Password";
const QByteArray ci = hex("0b415f696e69746961746f720b425f726573706f6e646572");
const QByteArray sid = hex("7e4b4791d6a8ef019b936c79fb7f2c57");
const QByteArray ada = "ADa";
const QByteArray adb = "ADb";
// Fixed secret scalars. Normally they are random; handing them to the Cpace constructor makes
// shares, keys and tags reproducible.
const QByteArray ya = hex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
const QByteArray yb = hex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
const QByteArray generatorString = hex("11435061636552697374726574746f3235350850617373776f726464"
                                       "00000000000000000000000000000000000000000000000000000000"
                                       "00000000000000000000000000000000000000000000000000000000"
                                       "00000000000000000000000000000000000000000000000000000000"
                                       "00000000000000000000000000000000180b415f696e69746961746f"
                                       "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
                                       "2c57");
const QByteArray generatorHash = hex("da6d3ddc8802fca9058755ffd3ebde08a9c2c74945901a258482a288"
                                     "b6663af06bf645c93cd1c51512307199c80e84908916d983b34af772"
                                     "05f90851a657ee27");
// The group element both parties derive from the password, channel identifier and session id.
// Multiplying it by ya and yb gives the two shares below.
const QByteArray g = hex("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");
const QByteArray shareA = hex("d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
const QByteArray shareB = hex("3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
// The shared point, the same whether computed as ya times shareB or yb times shareA.
const QByteArray k = hex("80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
// Initiator's share and associated data first, then the responder's. Both parties must use this
// order whichever side they are on, or their keys would differ.
const QByteArray transcriptIr = hex("20d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0e"
                                    "ec482b915703414461203ea7e0b19560d7c0b0f5734f63b955286dfa"
                                    "8232b5ebe63324e2d9e7433f725803414462");
const QByteArray isk = hex("b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dc"
                           "ae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c"
                           "3fa2068af7900447");
// Not in the draft: mac_key and both tags for the draft's values, computed from its ISK with
// an independent SHA-512 and HMAC-SHA-512 (Python's hashlib and hmac).
const QByteArray macKey = hex("26cef0ae277a6b25bb1ad7e3ca83ce2cd8f4341669dde058314a6a73d5fff55e"
                              "09872d5546058d1d9374ee0363d4ec9aecb9b1beb2e50d30f122ad8e5056b413");
const QByteArray tagA = hex("30478d28d83ae3b214295e91f4a3eb62999a8ed94575075db4a7d3bc3e4d26f1"
                            "6c51adba12dc7771372637a46b5134e0937cddd7d820bfdd83be335e339eb57a");
const QByteArray tagB = hex("e927a7da291676f8878caae9cb70407d2f14117e6f9ff9adcfda797c4bcf2bd2"
                            "fefd2ca3f2ddcce81b7386996c895b2f359010cc92069d5ff4ad49a977de79a6");
} // namespace draft

// The example transcript of docs/peer-protocol.md, with the inputs the peer link uses.
// Its hashes and tags were checked with Python's hashlib and hmac; the group steps are the
// ones the draft's vectors check.
namespace example {
const QByteArray prs = "K7QF9M";
// Bytes 0 to 31, standing for the host's 32-byte fingerprint.
const QByteArray fingerprint = counting(32);
// 32 bytes: the first 16 are the viewer's nonce and the last 16 the host's. It must be defined
// above ada and adb, which are initialised from it in order of definition.
const QByteArray sid = hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
// The two greetings, the way the link uses them as associated data: their nonces make the sid.
const QByteArray ada = PeerGreeting{PeerGreeting::Role::Viewer, 1, sid.left(16)}.encode();
const QByteArray adb = PeerGreeting{PeerGreeting::Role::Host, 1, sid.mid(16)}.encode();
// 31 equal bytes and a last byte of 0x0a. Scalars are little-endian, so the last byte is the
// highest; with its upper four bits zero the value stays below 2^252 and so below the group order.
const QByteArray ya = QByteArray(31, '\x2a') + '\x0a';
const QByteArray yb = QByteArray(31, '\x53') + '\x05';
const QByteArray ci = hex(
    "0c544152564f2d76696577657220000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray generatorHash = hex("0307cf88cd730be47432e1f2e71f5b7b58ceb4f136467cb882b6c98ab79e9365"
                                     "0b742fc0fec7c9ac84573c1d941d27b29641edd5af4e3832768ff268c8b1e37b");
const QByteArray g = hex("80566b018d6f401f799ffd4e87828f9f4681b6f241cd2203d879326788f2511c");
const QByteArray shareA = hex("aeefb23d8fc8ecf496d3c72bf3427f745c5f59299341319c31ee9401f5d95825");
const QByteArray shareB = hex("64d3845e9c8585bb5d5223ec13c60b584c03aebd6ef377c2990c145e96353238");
const QByteArray k = hex("22ec4477bb1cafb6886fe8a74e8a973b3d25f9bcfdf1cf3c1987d4884d1dd752");
// The greetings spelled out byte by byte. Since ada and adb come from PeerGreeting::encode(), a
// change in that encoding fails in a row of its own instead of only as a wrong key.
const QByteArray adaBytes = hex("544152564f560001a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
const QByteArray adbBytes = hex("544152564f480001b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
const QByteArray isk = hex("2e35f0bcc68505de2175346e23a9bcbf11ca155b0a637c63ee9b46f7f0b04202"
                           "1edd03a2ede65660e3e9d59723fa92586fcdfe6b797497195c1da3f4dcc9d8f6");
const QByteArray macKey = hex("ba3652b2c35fc41403ca7d2d506e9161c0e0b3583fe094caa57b5688b97dfcd2"
                              "43c81bb396c4ed8ff0658816bfeb87cdc4c68fa4fc36b56593f2a29cd9e09637");
const QByteArray tagA = hex("3aa76ab807702ee7da420b4ce776afe9378a86ceb2f21612109293e31e7b439d"
                            "3dacaa5da8731f9e8d131fa04c2120757ae44322063e70512b843e4a3f0c6082");
const QByteArray tagB = hex("bf5fc60731f907f0bfa720e27a95507fb6a544513831012bb345efec73300f81"
                            "bdc3b165d1c7caeeaade4c65853ddac2868633c35e97e6aa538f238d8d1dfc72");
} // namespace example

// The defaults give two parties everything in common except their associated data, so they agree.
// A test that wants disagreement overrides a single argument.
Cpace::Inputs inputs(const QByteArray &ad, const QByteArray &password = "K7QF9M",
                     const QByteArray &fingerprint = QByteArray(32, '\x5a'), const QByteArray &sid = "sid-0001")
{
    // The order is password, channel identifier, session id, associated data. All four are byte
    // arrays, so a swapped pair would still compile.
    return {password, Cpace::channelIdentifier(fingerprint), sid, ad};
}

} // namespace

// Needed for the error column in refusesBadShares_data().
Q_DECLARE_METATYPE(Cpace::Error)

class TestCpace : public QObject
{
    Q_OBJECT

private slots:
    void prependLen_data();
    void prependLen();
    void lvCat();
    void draftVector_data();
    void draftVector();
    void documentedExample_data();
    void documentedExample();
    void scalarMultVfy_data();
    void scalarMultVfy();
    void scalarsStayBelowTheGroupOrder();
    void partiesAgreeAndConfirm();
    void mismatchedViewsDisagree_data();
    void mismatchedViewsDisagree();
    void refusesBadShares_data();
    void refusesBadShares();
    void refusesItsOwnShareReflected();
    void takesOnlyOnePeerMessage();
    void refusesBadTags_data();
    void refusesBadTags();
    void noTagBeforeTheKey();
    void channelIdentifierBindsTheFingerprint();
};

void TestCpace::prependLen_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    // The first four are the draft's (appendix A.1.2).
    QTest::newRow("empty") << QByteArray() << hex("00");
    // The length goes in front of the data: 4 becomes 04, followed by the four characters 31 32 33
    // 34.
    QTest::newRow("1234") << QByteArray("1234") << hex("0431323334");
    // 127 is the largest length that fits in one byte, as each length byte carries seven bits.
    QTest::newRow("127 bytes") << counting(127) << hex("7f") + counting(127);
    // 128 needs a second byte: its low seven bits are 0, and with the continuation bit set that
    // gives 80, then 01 for the remaining 1.
    QTest::newRow("128 bytes") << counting(128) << hex("8001") + counting(128);
    // 300 is 2 * 128 + 44. The low part comes first, 44 with the continuation bit is ac, and then
    // 02.
    QTest::newRow("300 bytes") << QByteArray(300, 'x') << hex("ac02") + QByteArray(300, 'x');
    // 16384 is 128 * 128, the smallest length that takes three bytes: 80, 80, 01.
    QTest::newRow("16384 bytes") << QByteArray(16384, 'y') << hex("808001") + QByteArray(16384, 'y');
}

void TestCpace::prependLen()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(cpace::prependLen(data).toHex(), expected.toHex());
}

void TestCpace::lvCat()
{
    // Each item gets its own length: 04 31323334, 01 35, 00, 03 363738. The empty item still
    // leaves its 00, so items cannot run together or vanish unnoticed.
    QCOMPARE(cpace::lvCat({"1234", "5", "", "678"}).toHex(), QByteArray("043132333401350003363738"));
}

void TestCpace::draftVector_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    using namespace draft;
    // Each side multiplies its own secret scalar by the other's share. Crossing them here lets the
    // two K rows show that both reach the same point.
    const QByteArray kA = cpace::scalarMultVfy(ya, shareB);
    const QByteArray kB = cpace::scalarMultVfy(yb, shareA);
    const QByteArray transcript = cpace::transcriptIr(shareA, ada, shareB, adb);

    // The block size decides how many zero bytes pad the string after the password, so that the
    // first hash block is filled before the other inputs follow.
    QTest::newRow("generator string") << cpace::generatorString(cpace::kDsi, prs, ci, sid, cpace::kHashBlockSize)
                                      << generatorString;
    QTest::newRow("generator hash") << cpace::generatorHash(prs, ci, sid) << generatorHash;
    QTest::newRow("generator") << cpace::calculateGenerator(prs, ci, sid) << g;
    QTest::newRow("Ya") << cpace::scalarMultVfy(ya, g) << shareA;
    QTest::newRow("Yb") << cpace::scalarMultVfy(yb, g) << shareB;
    QTest::newRow("K seen by A") << kA << k;
    QTest::newRow("K seen by B") << kB << k;
    QTest::newRow("transcript_ir") << transcript << transcriptIr;
    // Uses the kA and transcript computed above, so this row also fails when one of theirs does.
    // The mac_key and tag rows start from the draft's constants and fail on their own.
    QTest::newRow("ISK") << cpace::intermediateSessionKey(sid, kA, transcript) << isk;
    QTest::newRow("mac_key") << cpace::macKey(sid, isk) << macKey;
    QTest::newRow("tag of A") << cpace::confirmationTag(macKey, shareA, ada) << tagA;
    QTest::newRow("tag of B") << cpace::confirmationTag(macKey, shareB, adb) << tagB;

    // From here the same values must come out of the Cpace class, which runs the steps checked one
    // by one above.
    Cpace a(Cpace::Role::Initiator, {prs, ci, sid, ada}, ya);
    Cpace b(Cpace::Role::Responder, {prs, ci, sid, adb}, yb);
    // A share is ready as soon as the object exists, before anything has been received.
    QTest::newRow("initiator's share") << a.share() << shareA;
    QTest::newRow("responder's share") << b.share() << shareB;
    // Each side is given the peer's share together with the peer's associated data, not its own.
    // Session key and tag exist only after this.
    const bool received = a.receive(b.share(), adb) == Cpace::Error::None
        && b.receive(a.share(), ada) == Cpace::Error::None;
    // A failing QVERIFY returns from the function, so the rows below are not filled from parties
    // that have no key.
    QVERIFY(received);
    QTest::newRow("initiator's ISK") << a.isk() << isk;
    QTest::newRow("responder's ISK") << b.isk() << isk;
    QTest::newRow("initiator's tag") << a.ownTag() << tagA;
    QTest::newRow("responder's tag") << b.ownTag() << tagB;
}

void TestCpace::draftVector()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.toHex(), expected.toHex());
}

void TestCpace::documentedExample_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    using namespace example;
    Cpace viewer(Cpace::Role::Initiator, {prs, Cpace::channelIdentifier(fingerprint), sid, ada}, ya);
    Cpace host(Cpace::Role::Responder, {prs, Cpace::channelIdentifier(fingerprint), sid, adb}, yb);
    // The responder receives first here, while draftVector_data() starts with the initiator.
    // Either order works because both shares exist from construction.
    const bool received = host.receive(viewer.share(), ada) == Cpace::Error::None
        && viewer.receive(host.share(), adb) == Cpace::Error::None;
    QVERIFY(received);

    QTest::newRow("ADa, the viewer's greeting") << ada << adaBytes;
    QTest::newRow("ADb, the host's greeting") << adb << adbBytes;
    // Ties the spelled-out ci to channelIdentifier(). The generator rows below use the constant,
    // while both parties were built with the computed value.
    QTest::newRow("CI") << Cpace::channelIdentifier(fingerprint) << ci;
    QTest::newRow("generator hash") << cpace::generatorHash(prs, ci, sid) << generatorHash;
    QTest::newRow("generator") << cpace::calculateGenerator(prs, ci, sid) << g;
    QTest::newRow("Ya") << viewer.share() << shareA;
    QTest::newRow("Yb") << host.share() << shareB;
    // Neither party exposes K in this test, so it is recomputed from the viewer's scalar and the
    // host's share.
    QTest::newRow("K") << cpace::scalarMultVfy(ya, shareB) << k;
    QTest::newRow("viewer's ISK") << viewer.isk() << isk;
    QTest::newRow("host's ISK") << host.isk() << isk;
    QTest::newRow("mac_key") << cpace::macKey(sid, isk) << macKey;
    QTest::newRow("Ta") << viewer.ownTag() << tagA;
    QTest::newRow("Tb") << host.ownTag() << tagB;
}

void TestCpace::documentedExample()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.toHex(), expected.toHex());
}

void TestCpace::scalarMultVfy_data()
{
    QTest::addColumn<QByteArray>("scalar");
    QTest::addColumn<QByteArray>("point");
    QTest::addColumn<QByteArray>("expected");
    // The draft's appendix B.3.10 and B.3.11.
    const QByteArray s = hex("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    const QByteArray x = hex("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
    // Differs from x only in its first byte, 2b instead of 2c. That makes the little-endian number
    // odd, which ristretto255 treats as negative and does not accept as an encoding.
    const QByteArray invalid = hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
    QTest::newRow("valid") << s << x << hex("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e");
    // Failure is reported as the neutral element, not as a separate error, so a caller has to
    // compare the result with identity() before using it as a key.
    QTest::newRow("invalid encoding") << s << invalid << cpace::identity();
    QTest::newRow("neutral element") << s << cpace::identity() << cpace::identity();
    // Here the inputs are well formed, but zero times any point is the neutral element, so the
    // result looks the same as a failure.
    QTest::newRow("zero scalar") << QByteArray(32, '\0') << x << cpace::identity();
    // One byte missing from either input, 31 instead of 32, gives the neutral element as well.
    QTest::newRow("short point") << s << x.left(31) << cpace::identity();
    QTest::newRow("short scalar") << s.left(31) << x << cpace::identity();
}

void TestCpace::scalarMultVfy()
{
    QFETCH(QByteArray, scalar);
    QFETCH(QByteArray, point);
    QFETCH(QByteArray, expected);
    QCOMPARE(cpace::scalarMultVfy(scalar, point).toHex(), expected.toHex());
}

// The group order lies slightly above 2^252, so a scalar whose bits from 252 up are zero is below
// it. Plain random 32-byte values would pass this check only one time in 16, and 64 in a row
// practically never.
void TestCpace::scalarsStayBelowTheGroupOrder()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 64; ++i) {
        const QByteArray y = cpace::sampleScalar();
        QCOMPARE(y.size(), cpace::kScalarSize);
        // The last byte is the most significant one in little-endian order.
        QCOMPARE(quint8(y.back()) & 0xf0, 0); // bits 252 to 255
        seen.insert(y);
    }
    // A constant or repeating source would leave fewer than 64 distinct values.
    QCOMPARE(seen.size(), 64);
}

void TestCpace::partiesAgreeAndConfirm()
{
    // No scalars are passed, so shares and keys change from run to run. The test can compare the
    // parties only with each other, not with constants.
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    Cpace host(Cpace::Role::Responder, inputs("host"));
    QCOMPARE(host.receive(viewer.share(), viewer.ownAd()), Cpace::Error::None);
    QCOMPARE(viewer.receive(host.share(), host.ownAd()), Cpace::Error::None);

    QCOMPARE(viewer.isk().size(), cpace::kIskSize);
    QCOMPARE(viewer.isk(), host.isk());
    QVERIFY(viewer.verifyPeerTag(host.ownTag()));
    QVERIFY(host.verifyPeerTag(viewer.ownTag()));
    // The key is common, but each tag covers its sender's own share and associated data, so the
    // two differ.
    QVERIFY(viewer.ownTag() != host.ownTag());
}

// Each row changes one thing against the defaults of inputs(), which the viewer keeps. That shows
// that every one of the four values enters the key.
void TestCpace::mismatchedViewsDisagree_data()
{
    QTest::addColumn<QByteArray>("hostPassword");
    QTest::addColumn<QByteArray>("hostFingerprint");
    QTest::addColumn<QByteArray>("hostSessionId");
    QTest::addColumn<QByteArray>("viewerAdSeenByHost");
    const QByteArray fingerprint(32, '\x5a');
    // Differs from the viewer's K7QF9M in the last character only.
    QTest::newRow("password") << QByteArray("K7QF9N") << fingerprint << QByteArray("sid-0001") << QByteArray("viewer");
    QTest::newRow("fingerprint") << QByteArray("K7QF9M") << QByteArray(32, '\x5b') << QByteArray("sid-0001")
                                 << QByteArray("viewer");
    QTest::newRow("session id") << QByteArray("K7QF9M") << fingerprint << QByteArray("sid-0002")
                                << QByteArray("viewer");
    // Here the host's inputs are right, but it is told "viewer2" while the viewer put "viewer"
    // into its own transcript.
    QTest::newRow("associated data altered on the way")
        << QByteArray("K7QF9M") << fingerprint << QByteArray("sid-0001") << QByteArray("viewer2");
}

void TestCpace::mismatchedViewsDisagree()
{
    QFETCH(QByteArray, hostPassword);
    QFETCH(QByteArray, hostFingerprint);
    QFETCH(QByteArray, hostSessionId);
    QFETCH(QByteArray, viewerAdSeenByHost);
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    Cpace host(Cpace::Role::Responder, inputs("host", hostPassword, hostFingerprint, hostSessionId));
    // Neither side notices the mismatch at this point: the shares are valid group elements and
    // receive() reports None. Only the tag check below reveals it, so a key must not be relied on
    // before the peer's tag has been verified.
    QCOMPARE(host.receive(viewer.share(), viewerAdSeenByHost), Cpace::Error::None);
    QCOMPARE(viewer.receive(host.share(), host.ownAd()), Cpace::Error::None);

    QVERIFY(viewer.isk() != host.isk());
    QVERIFY(!viewer.verifyPeerTag(host.ownTag()));
    QVERIFY(!host.verifyPeerTag(viewer.ownTag()));
}

void TestCpace::refusesBadShares_data()
{
    QTest::addColumn<QByteArray>("share");
    QTest::addColumn<Cpace::Error>("error");
    // A properly encoded element, hence an error of its own. It has to be refused because any
    // scalar times the neutral element is the neutral element again, which would make K
    // predictable.
    QTest::newRow("neutral element") << cpace::identity() << Cpace::Error::IdentityShare;
    QTest::newRow("invalid encoding") << hex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c")
                                      << Cpace::Error::MalformedShare;
    // A field element has to be written in reduced form, below p. Otherwise one element would have
    // several encodings.
    QTest::newRow("field element past p")
        << hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f") << Cpace::Error::MalformedShare;
    // The number 1 is odd and therefore negative in ristretto255's sense, like the invalid
    // encoding above.
    QTest::newRow("negative field element")
        << hex("0100000000000000000000000000000000000000000000000000000000000000") << Cpace::Error::MalformedShare;
    QTest::newRow("short") << draft::shareB.left(31) << Cpace::Error::MalformedShare;
    // 33 bytes of which the first 32 are a valid share, so the length itself must be checked;
    // decoding just the first 32 would accept it.
    QTest::newRow("long") << draft::shareB + '\0' << Cpace::Error::MalformedShare;
    QTest::newRow("empty") << QByteArray() << Cpace::Error::MalformedShare;
}

void TestCpace::refusesBadShares()
{
    QFETCH(QByteArray, share);
    QFETCH(Cpace::Error, error);
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    QCOMPARE(viewer.receive(share, "host"), error);
    // A refused share leaves no key behind, and the empty tag gives the caller nothing to send as
    // confirmation.
    QVERIFY(!viewer.hasKey());
    QVERIFY(viewer.ownTag().isEmpty());
}

// The viewer's own share is a valid element, so decoding cannot catch it. It takes a comparison
// with the share that was sent out.
void TestCpace::refusesItsOwnShareReflected()
{
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    QCOMPARE(viewer.receive(viewer.share(), viewer.ownAd()), Cpace::Error::ReflectedShare);
    QVERIFY(!viewer.hasKey());
}

void TestCpace::takesOnlyOnePeerMessage()
{
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    Cpace host(Cpace::Role::Responder, inputs("host"));
    // Same inputs as host but a scalar of its own, so its share is just as acceptable. It is
    // refused only for coming second.
    Cpace other(Cpace::Role::Responder, inputs("host"));
    QCOMPARE(viewer.receive(host.share(), host.ownAd()), Cpace::Error::None);
    const QByteArray isk = viewer.isk();
    QCOMPARE(viewer.receive(other.share(), other.ownAd()), Cpace::Error::AlreadyReceived);
    // The refused message must leave the first key in place, or a late message could replace an
    // established session key.
    QCOMPARE(viewer.isk(), isk);
}

void TestCpace::refusesBadTags_data()
{
    QTest::addColumn<int>("flippedByte"); // -1: none
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the peer's tag") << -1 << cpace::kTagSize << true;
    QTest::newRow("first byte flipped") << 0 << cpace::kTagSize << false;
    QTest::newRow("last byte flipped") << cpace::kTagSize - 1 << cpace::kTagSize << false;
    // The first 32 bytes of the right tag. A comparison limited to the length received would
    // accept them, and would accept the empty tag below too.
    QTest::newRow("truncated to 32 bytes") << -1 << 32 << false;
    QTest::newRow("empty") << -1 << 0 << false;
}

void TestCpace::refusesBadTags()
{
    QFETCH(int, flippedByte);
    QFETCH(int, size);
    QFETCH(bool, accepted);
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    Cpace host(Cpace::Role::Responder, inputs("host"));
    QCOMPARE(host.receive(viewer.share(), viewer.ownAd()), Cpace::Error::None);
    QCOMPARE(viewer.receive(host.share(), host.ownAd()), Cpace::Error::None);
    // Shortened first, then altered. The rows that flip a byte keep the full size, so the index
    // stays inside the tag.
    QByteArray tag = host.ownTag().left(size);
    if (flippedByte >= 0)
        tag[flippedByte] = char(tag[flippedByte] ^ 0x01);
    QCOMPARE(viewer.verifyPeerTag(tag), accepted);
    // Our own tag sent back is never the peer's.
    QVERIFY(!viewer.verifyPeerTag(viewer.ownTag()));
}

// The host already has its key and a genuine tag, but the viewer has not received the host's
// share. Without a key it can neither make a tag nor accept one.
void TestCpace::noTagBeforeTheKey()
{
    Cpace viewer(Cpace::Role::Initiator, inputs("viewer"));
    Cpace host(Cpace::Role::Responder, inputs("host"));
    QCOMPARE(host.receive(viewer.share(), viewer.ownAd()), Cpace::Error::None);
    QVERIFY(viewer.ownTag().isEmpty());
    QVERIFY(!viewer.verifyPeerTag(host.ownTag()));
}

void TestCpace::channelIdentifierBindsTheFingerprint()
{
    const QByteArray fingerprint = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // The identifier is a length-prefixed label followed by the length-prefixed fingerprint: the
    // second line starts with 20, which is 32 in hex, and then repeats the fingerprint in full.
    QCOMPARE(Cpace::channelIdentifier(fingerprint).toHex(),
             QByteArray("0c544152564f2d766965776572"
                        "2000112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"));
}

// No application object is created; these tests need neither an event loop nor a GUI.
QTEST_APPLESS_MAIN(TestCpace)
#include "test_cpace.moc"
