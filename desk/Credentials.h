// What a server asks for when it answers 401, and where a remembered password is kept.
#pragma once

#include <QHash>
#include <QString>
#include <functional>

namespace tarvo::desk {

struct Credentials
{
    QString user;
    QString password;
    bool isEmpty() const { return user.isEmpty() && password.isEmpty(); }
};

// The server name with the credentials as its percent-encoded user information
// (http://user:pass@host:port), the form the control's transport reads them from; the
// server name itself, without any user information, when there are none.
QString serverNameWith(const QString &server, const Credentials &credentials);

// The server name without user information or a trailing slash.
QString plainServerName(const QString &server);

// The percent-decoded user information of a server name; empty when it has none.
Credentials credentialsIn(const QString &server);

// "Authorization" header value for Basic authentication.
QByteArray basicAuthorization(const Credentials &credentials);

// What a password store answered.
struct StoreResult
{
    enum class Status {
        Ok,
        NotFound, // nothing is stored for the account
        Failed,   // the store could not be used (no keyring, locked, refused, ...)
    };
    Status status = Status::Ok;
    QString message;  // the store's own words when Failed
    QString password; // what read found, when Ok
};

// Passwords the user asked to remember, by account. A desktop keyring may take a while or be
// missing, so every answer comes through a callback, possibly later.
class PasswordStore
{
public:
    virtual ~PasswordStore() = default;
    virtual void read(const QString &account, std::function<void(const StoreResult &)> done) = 0;
    virtual void write(const QString &account, const QString &password,
                       std::function<void(const StoreResult &)> done) = 0;
    virtual void remove(const QString &account) = 0;
};

// Keeps passwords in memory only, answering at once; `available` false stands for a desktop
// without a keyring.
class MemoryPasswordStore : public PasswordStore
{
public:
    void read(const QString &account, std::function<void(const StoreResult &)> done) override
    {
        if (!available) {
            done({StoreResult::Status::Failed, QStringLiteral("no keyring"), {}});
        } else if (m_passwords.contains(account)) {
            done({StoreResult::Status::Ok, {}, m_passwords.value(account)});
        } else {
            done({StoreResult::Status::NotFound, {}, {}});
        }
    }
    void write(const QString &account, const QString &password,
               std::function<void(const StoreResult &)> done) override
    {
        if (!available) {
            done({StoreResult::Status::Failed, QStringLiteral("no keyring"), {}});
            return;
        }
        m_passwords.insert(account, password);
        done({});
    }
    void remove(const QString &account) override { m_passwords.remove(account); }

    bool available = true;

private:
    QHash<QString, QString> m_passwords;
};

} // namespace tarvo::desk
