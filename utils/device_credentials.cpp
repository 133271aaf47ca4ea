/*
 * Keeps device passwords behind one CredentialStore that answers from a per-run cache first and
 * otherwise runs a keychain job to its end before returning. Every read result, write and removal
 * is recorded in the cache, so after the store fails and is marked unavailable, values still hold
 * for the rest of the run. load_device_password and save_device_password link the device-password
 * entry to qor_panel_password.
 */
#include "utils/device_credentials.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

#include "utils/qor_panel_password.h"

namespace device_credentials {

Q_LOGGING_CATEGORY(lc, "qorsv.device.credentials")

QString device_key(const QString& ip) { return QStringLiteral("ssh/") + ip.trimmed(); }

CredentialStore& CredentialStore::instance() {
    static CredentialStore store;
    return store;
}

namespace {

// Runs one job to its end on this thread. User input waits meanwhile, so no
// click can start a second operation half-way through this one.
void run_job(QKeychain::Job& job) {
    // The job lives on the caller's stack, so it must not delete itself; the plain-text fallback
    // is refused.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    // The flag covers a job that finishes inside start(); exec() would otherwise wait for a signal
    // already sent.
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

std::optional<QString> CredentialStore::read(const QString& key) {
    // A cached nullopt counts as known absence, so a missing entry is asked of the store once per
    // run.
    if (auto it = _session.constFind(key); it != _session.constEnd()) return *it;
    if (!_available) return std::nullopt;
    QKeychain::ReadPasswordJob job(QString::fromLatin1(SERVICE));
    job.setKey(key);
    run_job(job);
    std::optional<QString> value;
    // EntryNotFound is ordinary absence; any other error marks the store unavailable. Either way
    // the result is cached.
    if (job.error() == QKeychain::NoError)
        value = job.textData();
    else if (job.error() != QKeychain::EntryNotFound)
        _mark_unavailable(job.errorString());
    _session.insert(key, value);
    return value;
}

void CredentialStore::write(const QString& key, const QString& value) {
    // Cached first, so the value survives a failed write or a missing store.
    _session.insert(key, value);
    if (!_available) return;
    QKeychain::WritePasswordJob job(QString::fromLatin1(SERVICE));
    job.setKey(key);
    job.setTextData(value);
    run_job(job);
    if (job.error() != QKeychain::NoError) _mark_unavailable(job.errorString());
}

void CredentialStore::remove(const QString& key) {
    // Caching nullopt makes later reads report no entry without asking the store.
    _session.insert(key, std::nullopt);
    if (!_available) return;
    QKeychain::DeletePasswordJob job(QString::fromLatin1(SERVICE));
    job.setKey(key);
    run_job(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        _mark_unavailable(job.errorString());
}

bool CredentialStore::take_unavailable_notice() {
    // True only once per unavailability, until reset().
    if (_available || _noticed) return false;
    _noticed = true;
    return true;
}

void CredentialStore::reset() {
    _session.clear();
    _available = true;
    _noticed = false;
}

void CredentialStore::_mark_unavailable(const QString& why) {
    // Warns on the first failure only.
    if (_available) qCWarning(lc) << "credential store unavailable, passwords are kept for this run only:" << why;
    _available = false;
}

void load_device_password() {
    const auto stored = CredentialStore::instance().read(QString::fromLatin1(DEVICE_PASSWORD_KEY));
    qor_panel_password::set_device_password(stored.value_or(QString()));
}

void save_device_password(const QString& password) {
    auto& store = CredentialStore::instance();
    // An empty password removes the entry instead of storing "".
    if (password.isEmpty())
        store.remove(QString::fromLatin1(DEVICE_PASSWORD_KEY));
    else
        store.write(QString::fromLatin1(DEVICE_PASSWORD_KEY), password);
    qor_panel_password::set_device_password(password);
}

}  // namespace device_credentials
