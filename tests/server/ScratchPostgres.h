#pragma once

#include "store/DatabaseTarget.h"

#include <QString>

// Leaves the test function when PostgreSQL cannot be had here: a skip on a developer's machine,
// a failure on CI (CI=true), where a cluster that did not start must not pass for a green run.
// For test functions (the file using it includes QtTest).
#define SKIP_OR_FAIL_WITHOUT_POSTGRES(reason)                                                                          \
    do {                                                                                                               \
        if (ScratchPostgres::requiredHere())                                                                           \
            QFAIL(qPrintable(QString(reason)));                                                                        \
        QSKIP(qPrintable(QString(reason)));                                                                            \
    } while (false)

// A fresh, empty PostgreSQL database on the server TARVO_TEST_PG names, dropped again when this
// object goes. Not ok() when TARVO_TEST_PG is unset, not a PostgreSQL connection, or refused.
class ScratchPostgres
{
public:
    explicit ScratchPostgres(const QString &namePrefix);
    ~ScratchPostgres();

    ScratchPostgres(const ScratchPostgres &) = delete;
    ScratchPostgres &operator=(const ScratchPostgres &) = delete;

    // TARVO_TEST_PG as a PostgreSQL connection, when it is one.
    static std::optional<DatabaseTarget> adminTarget();
    // True on CI, where the PostgreSQL tests must run rather than be skipped.
    static bool requiredHere();

    bool ok() const { return m_ok; }
    // The admin connection with the new database's name.
    const DatabaseTarget &target() const { return m_target; }
    // Drops the database now, ending the sessions connected to it.
    bool drop();

private:
    bool adminQuery(const QString &sql);

    DatabaseTarget m_admin;
    DatabaseTarget m_target;
    bool m_ok = false;
};
