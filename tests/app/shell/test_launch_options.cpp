/*
 * Runs argument lists through LaunchOptions::parse() and checks either the options it returns or
 * the error it fills in. The rows of each _data slot drive the slot of the same name, one call per
 * row. Together they pin which start an argument selects, which defaults it brings and which
 * combinations are refused. The password file takes two steps: parse() accepts the path, and
 * readPassword() later judges and reads the file.
 */
#include "LaunchOptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Start = LaunchOptions::Start;
Q_DECLARE_METATYPE(LaunchOptions::Start)

class TestLaunchOptions : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void connectDevice_data();
    void connectDevice();
    void refused_data();
    void refused();
    void passwordFile_data();
    void passwordFile();
};

// Port is 0 for starts that use none; Share and Connect fall back to 28080. Arguments are given
// without the program name, so an empty list is a plain launch.
void TestLaunchOptions::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Start>("start");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");

    QTest::newRow("nothing") << QStringList{} << Start::Gate << "" << 0 << "" << false << false;
    QTest::newRow("help") << QStringList{"--help"} << Start::Gate << "" << 0 << "" << true << false;
    QTest::newRow("version") << QStringList{"--version"} << Start::Gate << "" << 0 << "" << false << true;
    // --version does not cut parsing short: the start and its default port are still filled in.
    QTest::newRow("version with a start")
        << QStringList{"--share", "--version"} << Start::Share << "" << 28080 << "" << false << true;
    QTest::newRow("connect with port") << QStringList{"--connect", "10.0.0.5:5901"} << Start::Connect << "10.0.0.5"
                                       << 5901 << "" << false << false;
    QTest::newRow("connect joined") << QStringList{"--connect=host.lan"} << Start::Connect << "host.lan" << 28080 << ""
                                    << false << false;
    // An unusable port in the address is dropped and 28080 is used, here for text and below for
    // 70000, which is above 65535. A bad --port is refused instead.
    QTest::newRow("connect bad port") << QStringList{"--connect", "h:abc"} << Start::Connect << "h" << 28080 << ""
                                      << false << false;
    QTest::newRow("connect port out of range")
        << QStringList{"--connect", "h:70000"} << Start::Connect << "h" << 28080 << "" << false << false;
    QTest::newRow("share") << QStringList{"--share"} << Start::Share << "" << 28080 << "" << false << false;
    QTest::newRow("share with port") << QStringList{"--share", "--port", "28090"} << Start::Share << "" << 28090 << ""
                                     << false << false;
    // The order is free, so --port can be tied to --share only once the whole list has been read.
    QTest::newRow("port before share") << QStringList{"--port=28091", "--share"} << Start::Share << "" << 28091 << ""
                                       << false << false;
    QTest::newRow("route") << QStringList{"--route", "/settings"} << Start::Route << "" << 0 << "/settings" << false
                           << false;
}

void TestLaunchOptions::accepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(Start, start);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, route);
    QFETCH(bool, help);
    QFETCH(bool, version);

    QString error;
    const auto options = LaunchOptions::parse(arguments, &error);
    // Leaves the slot on a failed parse, before the empty result would be dereferenced.
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(options->start, start);
    QCOMPARE(options->host, host);
    QCOMPARE(options->port, port);
    QCOMPARE(options->route, route);
    QCOMPARE(options->help, help);
    QCOMPARE(options->version, version);
}

// Ids stay text from the command line to the options. The longest one here has 18 digits;
// refused_data() has one of 19.
void TestLaunchOptions::connectDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("passwordFile");

    QTest::newRow("id") << QStringList{"--connect-device", "42"} << "42" << "";
    QTest::newRow("joined") << QStringList{"--connect-device=900000000000000001"} << "900000000000000001" << "";
    QTest::newRow("with a password file")
        << QStringList{"--password-file", "p.txt", "--connect-device", "7"} << "7" << "p.txt";
}

void TestLaunchOptions::connectDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, device);
    QFETCH(QString, passwordFile);

    QString error;
    const auto options = LaunchOptions::parse(arguments, &error);
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(options->start, Start::ConnectDevice);
    QCOMPARE(options->device, device);
    QCOMPARE(options->passwordFile, passwordFile);
    QVERIFY(options->host.isEmpty());
}

void TestLaunchOptions::refused_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("unknown") << QStringList{"--fullscreen"};
    QTest::newRow("bare word") << QStringList{"10.0.0.5"};
    QTest::newRow("connect without value") << QStringList{"--connect"};
    // Splitting at the colon leaves an empty host, which is refused even though port 80 is valid.
    QTest::newRow("connect empty host") << QStringList{"--connect", ":80"};
    // 1 is a valid port, so what is refused here is --port without --share.
    QTest::newRow("port without share") << QStringList{"--port", "1"};
    QTest::newRow("port not a number") << QStringList{"--share", "--port", "x"};
    // 0 and 65536 lie just outside the port range of 1 to 65535.
    QTest::newRow("port zero") << QStringList{"--share", "--port", "0"};
    QTest::newRow("port too large") << QStringList{"--share", "--port=65536"};
    QTest::newRow("port without value") << QStringList{"--share", "--port"};
    QTest::newRow("two starts") << QStringList{"--share", "--connect", "h"};
    QTest::newRow("route without name") << QStringList{"--route"};
    QTest::newRow("device without id") << QStringList{"--connect-device"};
    // 042 is refused where 42 is accepted, so one device cannot be written in two ways.
    QTest::newRow("device id with a leading zero") << QStringList{"--connect-device", "042"};
    QTest::newRow("device id not digits") << QStringList{"--connect-device", "4a"};
    // Refused for its length: the number would still fit into a signed 64-bit integer.
    QTest::newRow("device id of 19 digits") << QStringList{"--connect-device", "1234567890123456789"};
    QTest::newRow("device and address") << QStringList{"--connect-device", "42", "--connect", "h"};
    QTest::newRow("help with a value") << QStringList{"--help=yes"};
    QTest::newRow("version with a value") << QStringList{"--version=1"};
    // A password file goes with --share or --connect-device; alone or with --route it is refused.
    QTest::newRow("password file alone") << QStringList{"--password-file", "p.txt"};
    QTest::newRow("password file without name") << QStringList{"--share", "--password-file"};
    QTest::newRow("password file with a route") << QStringList{"--route", "/home", "--password-file=p.txt"};
}

void TestLaunchOptions::refused()
{
    QFETCH(QStringList, arguments);
    QString error;
    QVERIFY(!LaunchOptions::parse(arguments, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

// An empty password can mark refusal because a file without a password is itself refused, as the
// last row shows.
void TestLaunchOptions::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("password"); // empty: refused
    const int ownerOnly = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("owner only") << QByteArray("s3cret-pass\n") << ownerOnly << "s3cret-pass";
    // The line end is taken off whether it is LF or CRLF; the next row shows that spaces are part
    // of the password.
    QTest::newRow("Windows line end") << QByteArray("s3cret-pass\r\n") << ownerOnly << "s3cret-pass";
    QTest::newRow("spaces kept") << QByteArray(" two words ") << ownerOnly << " two words ";
    QTest::newRow("readable by others") << QByteArray("s3cret-pass\n") << int(ownerOnly | QFileDevice::ReadOther) << "";
    QTest::newRow("readable by the group")
        << QByteArray("s3cret-pass\n") << int(ownerOnly | QFileDevice::ReadGroup) << "";
    QTest::newRow("empty") << QByteArray("\n") << ownerOnly << "";
}

// A password file is read only when nobody else can read it; the refusal says why.
void TestLaunchOptions::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, permissions);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Set explicitly because on Unix the mode of a new file depends on the process's umask.
    QVERIFY(file.setPermissions(QFileDevice::Permissions(permissions)));

    QString error;
    auto options = LaunchOptions::parse({QStringLiteral("--share"), QStringLiteral("--password-file"), path}, &error);
    // Holds for the refused rows too: the file's permissions and content count only in
    // readPassword().
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(options->passwordFile, path);
    const bool read = options->readPassword(&error);
    QCOMPARE(read, !password.isEmpty());
    if (read)
        QCOMPARE(options->password, password);
    else
        QVERIFY2(error.contains(path), qPrintable(error));
}

// No application object is created: arguments are passed in as lists and no slot needs an event
// loop.
QTEST_APPLESS_MAIN(TestLaunchOptions)
#include "test_launch_options.moc"
