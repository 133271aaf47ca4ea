/*
 * Holds the device password in memory behind one mutex. device_password returns the default while
 * nothing is set, and password_or_default lets a value given per call override it.
 */
#include "utils/qor_panel_password.h"

#include <QMutex>
#include <QMutexLocker>

namespace qor_panel_password {

namespace {
QMutex g_mutex;
QString g_password;  // empty: the default
}  // namespace

QString device_password() {
    QMutexLocker lock(&g_mutex);
    return g_password.isEmpty() ? QString::fromLatin1(DEFAULT_DEVICE_PASSWORD) : g_password;
}

void set_device_password(const QString& password) {
    QMutexLocker lock(&g_mutex);
    g_password = password;
}

QString password_or_default(const QString& password) {
    return password.isEmpty() ? device_password() : password;
}

}  // namespace qor_panel_password
