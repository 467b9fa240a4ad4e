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

// "Authorization" header value for Basic authentication.
QByteArray basicAuthorization(const Credentials &credentials);

// Passwords the user asked to remember, by account. Reading may take a while (a desktop
// keyring), so answers come through a callback, possibly later.
class PasswordStore
{
public:
    virtual ~PasswordStore() = default;
    // done gets the password, or an empty text when none is stored or the store failed.
    virtual void read(const QString &account, std::function<void(const QString &)> done) = 0;
    virtual void write(const QString &account, const QString &password) = 0;
    virtual void remove(const QString &account) = 0;
};

// Keeps passwords in memory only, answering at once.
class MemoryPasswordStore : public PasswordStore
{
public:
    void read(const QString &account, std::function<void(const QString &)> done) override
    {
        done(m_passwords.value(account));
    }
    void write(const QString &account, const QString &password) override
    {
        m_passwords.insert(account, password);
    }
    void remove(const QString &account) override { m_passwords.remove(account); }

private:
    QHash<QString, QString> m_passwords;
};

} // namespace tarvo::desk
