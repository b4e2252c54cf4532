// What a write came to, said: the words for a person, the exit status and the JSON fields,
// all from the typed outcome of the write procedure.
#pragma once

#include <QJsonObject>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "plv724/radio/WriteOutcome.h"

namespace cli {

// What failed, for a person: the step, the block and the radio's error code.
std::string DescribeFailure(const TAttemptRecord& attempt, int blockCount);

struct WriteVerdict {
    int exit = 0;
    const char* result = "";
};

// Says how the write ended on `text` (the refusal of a file on standard error) and what the
// radio holds now; returns the exit status and the JSON's result.
WriteVerdict SayWriteEnd(std::FILE* text, const TWriteOutcome& outcome,
                         const std::string& completionText, const std::string& shownFile);

// The outcome's fields of the write's JSON object.
void AddOutcome(QJsonObject& object, const TWriteOutcome& outcome);

}  // namespace cli
