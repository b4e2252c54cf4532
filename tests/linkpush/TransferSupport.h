// Files and units for the transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/tarnsim/TarnSim.h"

namespace linkpush::testing {

using Bytes = std::vector<std::uint8_t>;

// Every value a byte can take, the protocol's own ENQ and ACK among them.
inline Bytes Pattern(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 7 + 5) & 0xFF);
    }
    return data;
}

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const Bytes& data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    return path;
}

// The unit with one habit changed.
template <typename Change>
tarnsim::Options Unit(Change change) {
    tarnsim::Options options;
    change(options);
    return options;
}

}  // namespace linkpush::testing
