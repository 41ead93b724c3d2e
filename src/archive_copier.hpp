// The copy of a zip archive with its documents rewritten: every member in
// archive order under its own header, the documents rewritten in the order
// a run reads them.
#pragma once

#include <functional>
#include <optional>

#include "archive.hpp"

namespace trailmark {

/// Writes one document of the archive into `sink`, and returns the failure
/// of its read or its write.
using RewriteDocument =
    std::function<std::optional<ParseFailure>(const InputDocument& document, DocumentSink& sink)>;

/// Writes into `writer` every member of the archive of the open `input`,
/// in archive order and under its own header: a member that is no document
/// as it is, each document as `rewrite` writes it. The documents are
/// rewritten in the order ForEachDocument hands them on (so that they get
/// the names a `-t` run gives them); one rewritten before its turn in the
/// archive waits in a temporary file. Returns the first failure (of the
/// archive, of `rewrite` or of the writer); the writer is not closed.
std::optional<ParseFailure> CopyArchive(Input& input, ArchiveWriter& writer,
                                        const RewriteDocument& rewrite);

}  // namespace trailmark
