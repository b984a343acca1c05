/*
 * Creates accounts and checks passwords, answering through a callback because the hashing happens
 * on worker pools. Both requests take the same path: read and check the fields, look in the store,
 * take a slot with admit(), hash on a pool, then continue on the owner's thread, where release()
 * gives the slot back before the reply is made. The in-flight counts and the skeleton cache are
 * used without locks, which holds because the pool jobs touch nothing but strings copied into
 * them. Successful requests of both kinds end in signedIn(), which issues the token.
 */
#include "AccountHandlers.h"

#include "Authenticator.h"
#include "ClientAddress.h"
#include "Credentials.h"
#include "JsonBody.h"
#include "LoginThrottle.h"
#include "UserNames.h"
#include "store/Store.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"

#include <QDateTime>
#include <QFuture>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int minUsernameLength = 3;
constexpr int maxUsernameLength = 32;
// Also bounds the account field of login(), which may hold an e-mail address or a name.
constexpr int maxEmailLength = 254;
constexpr int maxPasswordLength = 1024;

bool isWellFormedEmail(const QString &email)
{
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return email.size() <= maxEmailLength && shape.match(email).hasMatch();
}

// Runs a step that uses the database; its failure becomes the generic server-error envelope.
ApiResponse guarded(const std::function<ApiResponse()> &step)
{
    // The hashing continuations run after ApiService::serve() has returned, so its catch no longer
    // covers them and a StoreError has to become a reply here. Other exceptions pass through.
    try {
        return step();
    } catch (const StoreError &e) {
        qCWarning(lcAccount, "sign-in step failed in the database: %s", e.what());
        return ApiResponse::failure(500, QStringLiteral("服务器内部错误，请稍后再试"));
    }
}

// Answers 429 when the caller's own account or address group already has too many jobs; a full
// server-wide limit is answered with 503 in admit() instead.
ApiResponse busy()
{
    return ApiResponse::failure(429, QStringLiteral("登录请求过于频繁，请稍后再试"));
}

// In-flight counts, the registration limit and the throttle all use this group as their key, so
// they must be given the group and not the raw address.
QString groupOf(const QString &address)
{
    return clientAddress::groupOf(QHostAddress(address));
}

QString lockoutMessage(qint64 seconds)
{
    // Rounds up, so that a lock with time left is never announced as 0 minutes: 1 second gives 60
    // / 60 = 1, 60 seconds give 119 / 60 = 1, and 61 seconds give 120 / 60 = 2.
    const qint64 minutes = (seconds + 59) / 60;
    return QStringLiteral("登录失败次数过多，请%1分钟后再试").arg(minutes);
}

} // namespace

// The decoy hash is made once, by the same function as real password hashes, so that verifying
// against it costs the same work. This means that constructing the object runs one full hashing
// job on the calling thread.
AccountHandlers::AccountHandlers(ApiContext context, QObject *owner, QThreadPool *loginPool,
                                 QThreadPool *registrationPool)
    : m_context(context)
    , m_owner(owner)
    , m_loginPool(loginPool)
    , m_registrationPool(registrationPool)
    , m_registrations(context.config.registrationsPerHour)
    , m_decoyHash(credentials::hashPassword(QStringLiteral("decoy password")))
{
}

// One hashing job per account at a time and a bounded number per address and overall, so that
// a burst of parallel guesses cannot outrun the failure count or pile up memory-hungry jobs.
// Registrations count apart from sign-ins, so that they never take a sign-in's place.
std::optional<ApiResponse> AccountHandlers::admit(const QString &account, const QString &address, bool registration)
{
    // Both checks come before the first change, so a refusal leaves the counts untouched and must
    // not be followed by release(). An empty result means a slot was taken, and the caller owes
    // exactly one release() with the same three arguments. The per-address count is shared by
    // sign-ins and registrations, while the overall counts are separate.
    const int inFlight = registration ? m_registrationsInFlight : m_inFlight;
    if (inFlight >= (registration ? maxPendingRegistrations : maxPendingHashes))
        return ApiResponse::failure(503, QStringLiteral("服务器繁忙，请稍后再试"));
    if (m_accountsInFlight.contains(account) || m_addressesInFlight.value(address) >= maxPendingPerAddress)
        return busy();
    m_accountsInFlight.insert(account);
    ++m_addressesInFlight[address];
    ++(registration ? m_registrationsInFlight : m_inFlight);
    return std::nullopt;
}

void AccountHandlers::release(const QString &account, const QString &address, bool registration)
{
    m_accountsInFlight.remove(account);
    // Entries that reach zero are dropped, so the hash holds just the addresses with jobs in
    // flight instead of growing with each address seen.
    if (--m_addressesInFlight[address] <= 0)
        m_addressesInFlight.remove(address);
    --(registration ? m_registrationsInFlight : m_inFlight);
}

bool AccountHandlers::looksTaken(const QString &nameKey)
{
    // Goes through all stored name keys on each call, but computes a skeleton just the first time
    // a key is met; later calls find it in m_skeletons. Names registered since the last call are
    // picked up the same way.
    const QString wanted = userNames::skeleton(nameKey);
    for (const QString &key : m_context.store.usernameKeys()) {
        auto known = m_skeletons.constFind(key);
        if (known == m_skeletons.cend())
            known = m_skeletons.insert(key, userNames::skeleton(key));
        if (*known == wanted)
            return true;
    }
    return false;
}

QString AccountHandlers::usernameProblem(const QString &username) const
{
    // Counts code points, not UTF-16 units, so a rare Han character stored as a surrogate pair
    // counts as one of the 32. An empty result means the name is acceptable.
    const QList<uint> chars = username.toUcs4();
    if (chars.size() < minUsernameLength || chars.size() > maxUsernameLength)
        return QStringLiteral("用户名长度须为%1到%2个字符").arg(minUsernameLength).arg(maxUsernameLength);
    // '@' is kept out so that a sign-in account is never both a name and an e-mail address.
    for (const uint c : chars) {
        const bool allowed = QChar::isLetterOrNumber(char32_t(c)) || c == '_' || c == '-' || c == '.';
        if (!allowed)
            return QStringLiteral("用户名只能包含字母、数字、汉字、下划线、连字符和点");
    }
    return {};
}

void AccountHandlers::registerUser(const ApiRequest &request, JsonBody &body, Reply reply)
{
    QString username;
    QString email;
    QString password;
    // The name may be longer here (4 * 32 = 128) than the final limit, because usernameProblem()
    // applies the real one after normalisation.
    if (!body.storedText("username", &username, 4 * maxUsernameLength)
        || !body.storedText("email", &email, maxEmailLength) || !body.text("password", &password, maxPasswordLength))
        return reply(ApiResponse::failure(400, body.error()));

    username = userNames::normalised(username);
    if (const QString problem = usernameProblem(username); !problem.isEmpty())
        return reply(ApiResponse::failure(400, problem));
    email = email.trimmed().toLower();
    if (!email.isEmpty() && !isWellFormedEmail(email))
        return reply(ApiResponse::failure(400, QStringLiteral("邮箱格式不正确")));
    // Length is counted in code points here too, so a character that needs two UTF-16 units does
    // not count twice towards the minimum.
    if (password.toUcs4().size() < m_context.config.minPasswordLength)
        return reply(
            ApiResponse::failure(400, QStringLiteral("密码至少需要%1个字符").arg(m_context.config.minPasswordLength)));
    if (password.trimmed().isEmpty())
        return reply(ApiResponse::failure(400, QStringLiteral("密码不能只由空格组成")));
    // Taken names are refused before any hashing is spent on them.
    const QString nameKey = userNames::key(username);
    if (m_context.store.userByNameKey(nameKey))
        return reply(ApiResponse::failure(409, QStringLiteral("用户名已被注册")));
    if (looksTaken(nameKey))
        return reply(ApiResponse::failure(409, QStringLiteral("用户名与已有用户过于相似")));
    if (!email.isEmpty() && m_context.store.userByEmail(email))
        return reply(ApiResponse::failure(409, QStringLiteral("邮箱已被注册")));

    // The prefix keeps a registration apart from sign-in keys in the shared m_accountsInFlight
    // set. A second registration of the same name is refused as busy while the first is still
    // hashing.
    const QString key = QStringLiteral("new:") + nameKey;
    const QString address = groupOf(request.remoteAddress);
    if (const auto refusal = admit(key, address, true))
        return reply(*refusal);
    // Taken after admit(), so a request refused as busy does not use up the hourly allowance. The
    // slot is already held at this point and has to be given back on refusal.
    if (!m_registrations.take(address, QDateTime::currentSecsSinceEpoch())) {
        release(key, address, true);
        qCInfo(lcAccount, "registration limit reached for %s", qPrintable(address));
        return reply(ApiResponse::failure(429, QStringLiteral("注册过于频繁，请稍后再试")));
    }
    // The password hash stays empty until the worker delivers it, which is why the continuation is
    // mutable.
    NewUser user{username, nameKey, email, {}, m_context.config.deviceQuota};
    QtConcurrent::run(m_registrationPool, [password] {
        return credentials::hashPassword(password);
    }).then(m_owner, [this, user, key, address, reply](const QString &hash) mutable {
        // Released before anything that can fail, so the slot comes back whatever the store does.
        release(key, address, true);
        user.passwordHash = hash;
        reply(guarded([&]() -> ApiResponse {
            if (user.passwordHash.isEmpty())
                return ApiResponse::failure(503, QStringLiteral("服务器繁忙，请稍后再试"));
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            qint64 id = 0;
            // The earlier lookups are not enough: while this job was hashing, a registration under
            // another name may have taken the same e-mail address. The outcome of the insert
            // decides.
            switch (m_context.store.createUser(user, now, &id)) {
            case CreateUserOutcome::UsernameTaken:
                return ApiResponse::failure(409, QStringLiteral("用户名已被注册"));
            case CreateUserOutcome::EmailTaken:
                return ApiResponse::failure(409, QStringLiteral("邮箱已被注册"));
            case CreateUserOutcome::Created:
                break;
            }
            qCInfo(lcAccount, "registered user %lld from %s", id, qPrintable(address));
            ServerMetrics::instance().countRegistration();
            const auto created = m_context.store.userById(id);
            if (!created)
                throw StoreError("new user vanished");
            return signedIn(*created, now);
        }));
    });
}

void AccountHandlers::login(const ApiRequest &request, JsonBody &body, qint64 now, Reply reply)
{
    QString account;
    QString password;
    if (!body.text("account", &account, maxEmailLength) || !body.text("password", &password, maxPasswordLength))
        return reply(ApiResponse::failure(400, body.error()));

    const QString typed = account.trimmed().toLower();
    if (typed.isEmpty())
        return reply(ApiResponse::failure(400, QStringLiteral("请输入用户名或邮箱")));
    std::optional<UserRecord> user;
    if (typed.contains(QLatin1Char('@'))) {
        user = m_context.store.userByEmail(typed);
    } else {
        // Accounts made before names were case-folded carry a lower-cased key.
        user = m_context.store.userByNameKey(userNames::key(account));
        if (!user)
            user = m_context.store.userByNameKey(typed);
    }
    // One count per account, whichever of its names was typed.
    const QString throttleKey = user ? QStringLiteral("#%1").arg(user->id) : userNames::key(account);
    const QString address = groupOf(request.remoteAddress);

    // Checked before admit(), so a locked account or address costs no hashing, and even the right
    // password is refused until the lock ends.
    if (const qint64 wait = m_context.throttle.lockedFor(throttleKey, address, now)) {
        ServerMetrics::instance().countLoginRefused(QStringLiteral("locked"));
        return reply(ApiResponse::failure(429, lockoutMessage(wait)));
    }
    if (const auto refusal = admit(throttleKey, address, false))
        return reply(*refusal);

    // An unknown account costs the same hashing time as a known one, so timing does not tell
    // which names exist.
    const QString hash = user ? user->passwordHash : m_decoyHash;
    QtConcurrent::run(m_loginPool, [hash, password] {
        return credentials::verifyPassword(hash, password);
    }).then(m_owner, [this, request, user, throttleKey, address, reply](bool valid) {
        release(throttleKey, address, false);
        reply(guarded([&] { return finishLogin(request, user, throttleKey, valid); }));
    });
}

ApiResponse AccountHandlers::finishLogin(const ApiRequest &request, const std::optional<UserRecord> &user,
                                         const QString &throttleKey, bool valid)
{
    // The time is read again because the job may have waited in the pool queue since login() was
    // given its own.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString address = groupOf(request.remoteAddress);
    // The missing user is tested separately because the decoy hash would verify against its own
    // password. Both cases get the same message, so the reply does not tell which one it was.
    if (!user || !valid) {
        m_context.throttle.recordFailure(throttleKey, address, now);
        qCInfo(lcAccount, "failed sign-in from %s", qPrintable(request.remoteAddress));
        ServerMetrics::instance().countLoginRefused(QStringLiteral("password"));
        // The failure just recorded may be the one that reaches the limit; the caller then learns
        // of the lock at once instead of on the next try.
        if (const qint64 wait = m_context.throttle.lockedFor(throttleKey, address, now))
            return ApiResponse::failure(429, lockoutMessage(wait));
        return ApiResponse::failure(401, QStringLiteral("账号或密码错误"));
    }
    m_context.throttle.recordSuccess(throttleKey, address);
    return signedIn(*user, now);
}

QJsonObject AccountHandlers::userJson(const UserRecord &user)
{
    // A quota of zero or less means unlimited. The used count is read from the store on each call,
    // so callers must be ready for a StoreError.
    const int quota = user.deviceQuota;
    const QJsonObject usage{{QStringLiteral("used"), m_context.store.deviceCount(user.id)},
                            {QStringLiteral("quota"), quota},
                            {QStringLiteral("unlimited"), quota <= 0}};
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("username"), user.username},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("quota"), usage}};
}

ApiResponse AccountHandlers::signedIn(const UserRecord &user, qint64 now)
{
    const QString token = m_context.auth.issue(user.id, now);
    return ApiResponse::success({{QStringLiteral("token"), token}, {QStringLiteral("user"), userJson(user)}});
}
