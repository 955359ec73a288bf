#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace accountd {

// The service's SQL database: SQLite ("sqlite:PATH") or PostgreSQL through the QPSQL driver
// ("postgresql://user:password@host:port/dbname"; "?host=/socket/dir" reaches a server by its
// Unix socket). open() brings the schema up to date: the table schema_version holds the
// number of the last migration applied, and each pending migration of the ordered list runs
// in its own transaction. A database whose schema is newer than this program is refused.
// One connection, used from the thread that opened it (the main thread).
class Database
{
public:
    struct Target
    {
        QString driver; // "QSQLITE" or "QPSQL"
        QString path;   // SQLite file
        QString host;
        int port = -1;
        QString user;
        QString password;
        QString name;
        QString options;
    };

    ~Database();

    static std::optional<Target> parseTarget(const QString &spec, QString *error);

    bool open(const Target &target, QString *error);
    void close();

    QSqlDatabase connection() const { return QSqlDatabase::database(m_connectionName, false); }
    bool isPostgres() const { return m_postgres; }
    // Whether the database answers a cheap query now (bounded by a short timeout); reconnects
    // to PostgreSQL once when the connection was lost.
    bool ping();
    int schemaVersion() const { return m_version; }
    static int latestSchemaVersion();

private:
    bool migrate(QString *error);
    static QString fileIdentity(const QString &path);

    QString m_connectionName;
    bool m_postgres = false;
    int m_version = 0;
    Target m_target;
    QString m_fileId; // SQLite: device and inode of the file opened
};

} // namespace accountd
