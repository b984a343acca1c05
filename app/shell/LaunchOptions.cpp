/*
 * Turns the command line into one validated LaunchOptions, then loads the password it may name.
 * parse() walks the arguments once, filling the options and counting the start pages asked for,
 * and checks combinations only after the loop, so options may come in any order. It opens no file:
 * readPassword() is a separate step, to be called after a successful parse and before the password
 * is used. Both report a problem as one line of text and leave printing to the caller.
 */
#include "LaunchOptions.h"

#include "OwnerOnlyFile.h"

#include "HostAddress.h"

#include <QRegularExpression>

namespace {

constexpr int kDefaultSharePort = HostAddress::kDefaultPort;

bool validPort(int port)
{
    return port >= 1 && port <= 65535;
}

// Takes the value of `name`, either joined ("--port=5") or as the next argument.
std::optional<QString> takeValue(const QStringList &arguments, int &i, const QString &joinedValue, bool joined)
{
    // A joined value is returned even when empty, as in "--route=", so callers that need text
    // check for that themselves.
    if (joined)
        return joinedValue;
    if (i + 1 >= arguments.size())
        return std::nullopt;
    // Advances the caller's loop index too, so the value is not read again as an option. The next
    // argument is taken whatever it looks like: in "--port --share" the value is "--share", which
    // then fails the port check.
    return arguments.at(++i);
}

// As the backend writes them: decimal digits without a leading zero, at most 18.
bool validDeviceId(const QString &text)
{
    // Eighteen digits stay below the signed 64-bit limit of about 9.22e18. "0" and "007" are
    // refused.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,17}$"));
    return digits.match(text).hasMatch();
}

} // namespace

std::optional<LaunchOptions> LaunchOptions::parse(const QStringList &arguments, QString *error)
{
    LaunchOptions options;
    // Kept apart from options.port until the loop ends, because --connect writes its own port
    // there and --share may come after --port.
    std::optional<int> sharePort;
    // Counts occurrences, not distinct options, so "--share --share" is refused as well.
    int starts = 0;
    auto fail = [error](const QString &line) {
        if (error)
            *error = line;
        return std::nullopt;
    };

    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // "--port=5" splits into the name "--port" and the value "5". Only the first equals sign
        // splits, so a value may contain more of them.
        const bool joined = argument.startsWith(QLatin1String("--")) && equals > 0;
        const QString name = joined ? argument.left(equals) : argument;
        const QString joinedValue = joined ? argument.mid(equals + 1) : QString();

        // Options that take no value match only when nothing is joined, so "--help=1" ends up as
        // an unknown option. The flag does not stop the loop: a bad argument after --help still
        // makes the parse fail.
        if (name == QLatin1String("--help") && !joined) {
            options.help = true;
        } else if (name == QLatin1String("--version") && !joined) {
            options.version = true;
        } else if (name == QLatin1String("--share") && !joined) {
            options.start = Start::Share;
            ++starts;
        } else if (name == QLatin1String("--connect")) {
            const auto value = takeValue(arguments, i, joinedValue, joined);
            if (!value)
                return fail(QStringLiteral("--connect needs HOST[:PORT]"));
            const HostAddress address = HostAddress::parse(*value);
            if (address.host.isEmpty())
                return fail(QStringLiteral("--connect needs a host name or address"));
            options.start = Start::Connect;
            options.host = address.host;
            // A missing or unusable port falls back to the sharing port, as a viewer expects.
            options.port = validPort(address.port) ? address.port : HostAddress::kDefaultPort;
            ++starts;
        } else if (name == QLatin1String("--connect-device")) {
            const auto value = takeValue(arguments, i, joinedValue, joined);
            if (!value || !validDeviceId(*value))
                return fail(QStringLiteral("--connect-device needs a device id (decimal digits)"));
            options.start = Start::ConnectDevice;
            options.device = *value;
            ++starts;
        } else if (name == QLatin1String("--password-file")) {
            const auto value = takeValue(arguments, i, joinedValue, joined);
            if (!value || value->isEmpty())
                return fail(QStringLiteral("--password-file needs a file name"));
            options.passwordFile = *value;
        } else if (name == QLatin1String("--port")) {
            const auto value = takeValue(arguments, i, joinedValue, joined);
            bool ok = false;
            // A missing value leaves ok false, as does text that is not a decimal int or that
            // overflows one, so the check below covers all three.
            const int port = value ? value->toInt(&ok, 10) : 0;
            if (!ok || !validPort(port))
                return fail(QStringLiteral("--port needs a port number from 1 to 65535"));
            sharePort = port;
        } else if (name == QLatin1String("--route")) {
            const auto value = takeValue(arguments, i, joinedValue, joined);
            if (!value || value->isEmpty())
                return fail(QStringLiteral("--route needs a route name such as /settings"));
            options.start = Start::Route;
            options.route = *value;
            ++starts;
        } else {
            return fail(QStringLiteral("unknown option %1").arg(argument));
        }
    }
    if (starts > 1)
        return fail(QStringLiteral("--connect, --connect-device, --share and --route cannot be combined"));
    // Without --share the port would have no effect, so it is refused, also beside --connect,
    // which carries its port in HOST:PORT.
    if (sharePort && options.start != Start::Share)
        return fail(QStringLiteral("--port only goes with --share"));
    // The gate and the named routes take no password, so a file given with them is an error.
    if (!options.passwordFile.isEmpty() && options.start != Start::Share && options.start != Start::Connect
        && options.start != Start::ConnectDevice)
        return fail(QStringLiteral("--password-file only goes with --share, --connect or --connect-device"));
    // Only sharing takes its port from here; for --connect the port was set in the loop and must
    // not be overwritten.
    if (options.start == Start::Share)
        options.port = sharePort.value_or(kDefaultSharePort);
    return options;
}

QString LaunchOptions::usageLine()
{
    return QStringLiteral("usage: tarvo_remote [--connect HOST[:PORT] | --connect-device ID] [--share [--port N]] "
                          "[--password-file FILE] "
                          "[--route NAME] [--help] "
                          "[--version]");
}

QString LaunchOptions::helpText()
{
    // The default port is written out as text below and does not follow HostAddress::kDefaultPort,
    // so a change there needs one here.
    return usageLine()
        + QStringLiteral("\n\n"
                         "Without options the program starts at sign-in, or at role selection when signed in.\n\n"
                         "  --connect HOST[:PORT]  view and control the host at HOST (port 28080 by default)\n"
                         "  --connect-device ID    view and control the device ID of the saved sign-in's\n"
                         "                         account, directly or through the relay\n"
                         "  --share                share this screen at once, without signing in\n"
                         "  --port N               the port --share listens on (default 28080)\n"
                         "  --password-file FILE   with --share: the permanent password for this run;\n"
                         "                         with --connect or --connect-device: the host's access\n"
                         "                         code or password.\n"
                         "                         The file must be readable by its owner only\n"
                         "  --route NAME           open a named screen: /login /role /home /connect /settings\n"
                         "                         /host /desktop\n"
                         "  --help                 show this text\n"
                         "  --version              show the program's version\n");
}

bool LaunchOptions::readPassword(QString *error)
{
    // No file named counts as success and leaves the password empty. On the failure paths below,
    // error is written without a null check, so unlike in parse() it must point to a string.
    if (passwordFile.isEmpty())
        return true;
    constexpr qsizetype kMaxSize = 4096;
    const ownerOnly::Read file = ownerOnly::read(passwordFile, kMaxSize);
    switch (file.status) {
    case ownerOnly::Status::Ok:
        break;
    case ownerOnly::Status::Missing:
        *error = QStringLiteral("--password-file: %1 does not exist").arg(passwordFile);
        return false;
    case ownerOnly::Status::Unsafe:
        *error = QStringLiteral("--password-file: %1 is refused: %2 (chmod 600 it)").arg(passwordFile, file.detail);
        return false;
    case ownerOnly::Status::Unreadable:
        *error = QStringLiteral("--password-file: %1").arg(file.detail);
        return false;
    }
    password = QString::fromUtf8(file.bytes);
    // Editors and echo end a file with a line break that is not part of the password: "abc\r\n"
    // becomes "abc". Spaces and line breaks elsewhere are kept.
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    // Checked after the trimming, so a file holding only line breaks also counts as empty.
    if (password.isEmpty()) {
        *error = QStringLiteral("--password-file: %1 is empty").arg(passwordFile);
        return false;
    }
    return true;
}
