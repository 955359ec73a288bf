#include "Database.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace accountd {

namespace {

// Ordered schema migrations. Never edit one that has shipped; append a new one.
// %ID% is the auto-numbered primary key and %BLOB% the binary column type of the driver.
struct Migration
{
    int version;
    QStringList statements;
};

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         {QStringLiteral("CREATE TABLE users ("
                         " id %ID%,"
                         " username TEXT NOT NULL UNIQUE,"
                         " password_hash TEXT NOT NULL,"
                         " nickname TEXT NOT NULL DEFAULT '',"
                         " email TEXT NOT NULL DEFAULT '',"
                         " phone TEXT NOT NULL DEFAULT '',"
                         " created_at BIGINT NOT NULL)"),
          QStringLiteral("CREATE TABLE sessions ("
                         " id %ID%,"
                         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                         " access_hash TEXT NOT NULL UNIQUE,"
                         " access_expires BIGINT NOT NULL,"
                         " refresh_hash TEXT NOT NULL UNIQUE,"
                         " refresh_expires BIGINT NOT NULL)"),
          QStringLiteral("CREATE INDEX sessions_user ON sessions(user_id)"),
          QStringLiteral("CREATE TABLE devices ("
                         " id %ID%,"
                         " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                         " uid TEXT NOT NULL,"
                         " nickname TEXT NOT NULL DEFAULT '',"
                         " view_account TEXT NOT NULL DEFAULT '',"
                         " view_password_sealed TEXT NOT NULL DEFAULT '',"
                         " type INTEGER NOT NULL DEFAULT 0,"
                         " channels INTEGER NOT NULL DEFAULT 1,"
                         " area TEXT NOT NULL DEFAULT '',"
                         " UNIQUE (user_id, uid))")}},
        {2,
         {QStringLiteral("CREATE TABLE avatars ("
                         " id TEXT PRIMARY KEY,"
                         " user_id BIGINT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,"
                         " mime TEXT NOT NULL,"
                         " data %BLOB% NOT NULL)")}},
        {3,
         {QStringLiteral("ALTER TABLE devices ADD COLUMN kind TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE devices ADD COLUMN streams TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE devices ADD COLUMN onvif TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE devices ADD COLUMN transport TEXT NOT NULL DEFAULT ''")}},
        {4,
         {QStringLiteral("CREATE TABLE attempts ("
                         " id %ID%,"
                         " scope TEXT NOT NULL,"
                         " key_hash TEXT NOT NULL,"
                         " at_ms BIGINT NOT NULL)"),
          QStringLiteral("CREATE INDEX attempts_key ON attempts(scope, key_hash, at_ms)"),
          QStringLiteral("CREATE INDEX attempts_age ON attempts(scope, at_ms)")}},
        {5,
         {QStringLiteral("CREATE TABLE password_resets ("
                         " user_id BIGINT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                         " code_hash TEXT NOT NULL,"
                         " expires_ms BIGINT NOT NULL)")}},
    };
    return list;
}

int nextConnectionNumber()
{
    static int counter = 0;
    return ++counter;
}

} // namespace

Database::~Database()
{
    close();
}

int Database::latestSchemaVersion()
{
    return migrations().back().version;
}

std::optional<Database::Target> Database::parseTarget(const QString &spec, QString *error)
{
    Target target;
    if (spec.startsWith(QLatin1String("sqlite:"))) {
        target.driver = QStringLiteral("QSQLITE");
        target.path = spec.mid(7);
        if (target.path.startsWith(QLatin1String("//")))
            target.path = QUrl(spec).toLocalFile();
        if (target.path.isEmpty()) {
            *error =
                QStringLiteral("--db sqlite: needs a file path, e.g. sqlite:/var/lib/accountd.db");
            return std::nullopt;
        }
        return target;
    }
    if (spec.startsWith(QLatin1String("postgresql://")) ||
        spec.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(spec, QUrl::StrictMode);
        if (!url.isValid() || url.path().size() < 2) {
            *error = QStringLiteral(
                "--db postgresql URL must read postgresql://user:password@host:port/dbname");
            return std::nullopt;
        }
        target.driver = QStringLiteral("QPSQL");
        target.host = url.host();
        target.port = url.port(-1);
        target.user = url.userName(QUrl::FullyDecoded);
        target.password = url.password(QUrl::FullyDecoded);
        target.name = url.path(QUrl::FullyDecoded).mid(1);
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("host")))
            target.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        return target;
    }
    *error =
        QStringLiteral("--db must be sqlite:PATH or postgresql://user:password@host:port/dbname");
    return std::nullopt;
}

bool Database::open(const Target &target, QString *error)
{
    close();
    if (!QSqlDatabase::isDriverAvailable(target.driver)) {
        *error = QStringLiteral("the Qt SQL driver %1 is not installed (Debian: %2)")
                     .arg(target.driver, target.driver == QLatin1String("QPSQL")
                                             ? QStringLiteral("libqt6sql6-psql")
                                             : QStringLiteral("libqt6sql6-sqlite"));
        return false;
    }
    m_connectionName = QStringLiteral("accountd-%1").arg(nextConnectionNumber());
    m_postgres = target.driver == QLatin1String("QPSQL");
    QSqlDatabase db = QSqlDatabase::addDatabase(target.driver, m_connectionName);
    if (m_postgres) {
        db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        db.setUserName(target.user);
        db.setPassword(target.password);
        db.setDatabaseName(target.name);
        // A server that stops answering is noticed within seconds rather than never.
        db.setConnectOptions(QStringLiteral("connect_timeout=5;keepalives_idle=10;"
                                            "keepalives_interval=2;keepalives_count=3;"
                                            "tcp_user_timeout=5000"));
    } else {
        db.setDatabaseName(target.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        // The driver's text names host and database, never the password.
        *error = QStringLiteral("cannot open the database: %1").arg(db.lastError().text());
        return false;
    }
    if (!m_postgres) {
        QSqlQuery pragma(db);
        for (const char *statement : {"PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON"}) {
            if (!pragma.exec(QString::fromLatin1(statement))) {
                *error = pragma.lastError().text();
                return false;
            }
        }
    }
    m_target = target;
    m_fileId = fileIdentity(target.path);
    return migrate(error);
}

QString Database::fileIdentity(const QString &path)
{
#ifndef _WIN32
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
#else
    return QFileInfo::exists(path) ? path : QString();
#endif
}

bool Database::ping()
{
    if (!m_postgres) {
        // SQLite keeps reading a file that was deleted or replaced: the file at the path must
        // still be the one opened.
        if (m_fileId.isEmpty() || fileIdentity(m_target.path) != m_fileId)
            return false;
        QSqlQuery query(connection());
        return query.exec(QStringLiteral("SELECT version FROM schema_version LIMIT 1"));
    }
    QSqlDatabase db = connection();
    auto answers = [&db] {
        if (!db.isOpen() || !db.transaction())
            return false;
        QSqlQuery query(db);
        const bool ok = query.exec(QStringLiteral("SET LOCAL statement_timeout = 2000")) &&
                        query.exec(QStringLiteral("SELECT 1")) && query.next();
        query.finish();
        return db.commit() && ok;
    };
    if (answers())
        return true;
    // The connection may have died with a server that has since come back: one new try.
    db.close();
    return db.open() && answers();
}

void Database::close()
{
    if (m_connectionName.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool Database::migrate(QString *error)
{
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))) {
        *error = QStringLiteral("cannot create schema_version: %1").arg(query.lastError().text());
        return false;
    }
    m_version = 0;
    if (query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && query.next())
        m_version = query.value(0).toInt();
    if (m_version > latestSchemaVersion()) {
        *error = QStringLiteral("the database schema (version %1) is newer than this program "
                                "understands (version %2)")
                     .arg(m_version)
                     .arg(latestSchemaVersion());
        return false;
    }
    const QString id = m_postgres
                           ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                           : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const QString blob = m_postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    for (const Migration &migration : migrations()) {
        if (migration.version <= m_version)
            continue;
        if (!db.transaction()) {
            *error = db.lastError().text();
            return false;
        }
        bool ok = true;
        for (QString statement : migration.statements) {
            statement.replace(QLatin1String("%ID%"), id).replace(QLatin1String("%BLOB%"), blob);
            if (!query.exec(statement)) {
                ok = false;
                break;
            }
        }
        if (ok) {
            query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
            query.addBindValue(migration.version);
            ok = query.exec();
        }
        if (!ok) {
            *error = QStringLiteral("schema migration %1 failed: %2")
                         .arg(migration.version)
                         .arg(query.lastError().text());
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            *error = db.lastError().text();
            return false;
        }
        m_version = migration.version;
    }
    return true;
}

} // namespace accountd
