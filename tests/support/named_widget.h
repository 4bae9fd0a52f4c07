#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace test {

// The window's child of that object name; a test that names a control the
// window lacks fails here, by name.
template <class T> T& namedChild(const QObject& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        throw std::runtime_error(std::string("no widget ") + name);
    return *found;
}

} // namespace test
