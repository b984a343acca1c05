// The one-time access code: its alphabet, its shape, one unbiased draw per character, and
// codes that differ from one renewal to the next.
#include "AccessCode.h"

#include <QtTest>

#include <array>

class TestAccessCode : public QObject
{
    Q_OBJECT

private slots:
    void alphabetHasNoLookAlikes();
    void codesHaveTheirShape();
    void eachCharacterIsOneDrawOverTheAlphabet_data();
    void eachCharacterIsOneDrawOverTheAlphabet();
    void renewDrawsANewCode();
    void symbolsAreEquallyLikely();
    void codesAreDistinct();
    void normalized_data();
    void normalized();
};

void TestAccessCode::alphabetHasNoLookAlikes()
{
    const QString alphabet = AccessCode::alphabet;
    for (QChar c : QStringLiteral("0O1IL"))
        QVERIFY2(!alphabet.contains(c), qPrintable(QString(c)));
    QCOMPARE(alphabet.size(), 31);
    QSet<QChar> seen;
    for (QChar c : alphabet) {
        QVERIFY(c.isDigit() || (c >= u'A' && c <= u'Z'));
        seen.insert(c);
    }
    QCOMPARE(seen.size(), alphabet.size());
}

void TestAccessCode::codesHaveTheirShape()
{
    AccessCode code;
    for (int i = 0; i < 200; ++i) {
        QCOMPARE(code.code().size(), AccessCode::kLength);
        for (QChar c : code.code())
            QVERIFY2(AccessCode::alphabet.contains(c), qPrintable(code.code()));
        code.renew();
    }
}

void TestAccessCode::eachCharacterIsOneDrawOverTheAlphabet_data()
{
    QTest::addColumn<QList<quint32>>("draws");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lowest symbol") << QList<quint32>{0, 0, 0, 0, 0, 0} << "222222";
    QTest::newRow("highest symbol") << QList<quint32>{30, 30, 30, 30, 30, 30} << "ZZZZZZ";
    QTest::newRow("in drawing order") << QList<quint32>{8, 1, 30, 14, 7, 22} << "A3ZG9R";
}

// A wider draw folded onto the alphabet (a byte modulo 31, say) would favour some symbols:
// the code must ask for exactly the alphabet's size, once per character, and use the answer
// as the symbol's index.
void TestAccessCode::eachCharacterIsOneDrawOverTheAlphabet()
{
    QFETCH(QList<quint32>, draws);
    QFETCH(QString, expected);
    QList<quint32> bounds;
    qsizetype next = 0;
    AccessCode code([&](quint32 upperBound) {
        bounds.append(upperBound);
        return draws.at(next++ % draws.size());
    });
    QCOMPARE(code.code(), expected);
    QCOMPARE(bounds, QList<quint32>(AccessCode::kLength, quint32(AccessCode::alphabet.size())));
}

void TestAccessCode::renewDrawsANewCode()
{
    quint32 counter = 0;
    AccessCode code([&](quint32 upperBound) { return counter++ % upperBound; });
    QCOMPARE(code.code(), QStringLiteral("234567"));
    code.renew();
    QCOMPARE(code.code(), QStringLiteral("89ABCD"));
    QCOMPARE(counter, quint32(2 * AccessCode::kLength));
}

// Chi-square over 120,000 symbols from the real source, 30 degrees of freedom. A fair source
// passes 90 with probability 1 - 7e-8; a byte taken modulo 31 lands near 340.
void TestAccessCode::symbolsAreEquallyLikely()
{
    std::array<int, 31> counts{};
    AccessCode code;
    const int codes = 20000;
    for (int i = 0; i < codes; ++i) {
        for (QChar c : code.code())
            ++counts[size_t(AccessCode::alphabet.indexOf(c))];
        code.renew();
    }
    const double expected = double(codes) * AccessCode::kLength / double(counts.size());
    double chiSquare = 0;
    for (int count : counts)
        chiSquare += (count - expected) * (count - expected) / expected;
    QVERIFY2(chiSquare < 90.0, qPrintable(QString::number(chiSquare)));
}

// Two equal codes among 100 happen once in about 180,000 runs.
void TestAccessCode::codesAreDistinct()
{
    QSet<QString> seen;
    AccessCode code;
    for (int i = 0; i < 100; ++i) {
        seen.insert(code.code());
        code.renew();
    }
    QCOMPARE(seen.size(), 100);
}

void TestAccessCode::normalized_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as shown") << "K7QF9M"
                              << "K7QF9M";
    QTest::newRow("lower case") << "k7qf9m"
                                << "K7QF9M";
    QTest::newRow("spaced and padded") << " k7q f9m\t"
                                       << "K7QF9M";
    QTest::newRow("empty") << ""
                           << "";
}

void TestAccessCode::normalized()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QCOMPARE(AccessCode::normalized(typed), expected);
}

QTEST_APPLESS_MAIN(TestAccessCode)
#include "test_access_code.moc"
