// Runs a short script of an outside tool (python3, perl) as the oracle for a table of cases.
// Rows travel as lines of hex-encoded fields separated by blanks, both ways, so any bytes pass.
#pragma once
#include <string>
#include <vector>

namespace oracle {

using Row = std::vector<std::string>;

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

// Writes script to a temporary file, runs "<env> <tool> file" with the rows on its standard
// input and returns its output rows. Throws std::runtime_error when the tool fails.
std::vector<Row> Run(const std::string& tool, const std::string& script, const std::vector<Row>& rows,
                     const std::string& env = "");

// Python helpers every script may use: rows() yields the decoded input rows, out(*fields)
// writes one output row (bytes or str fields).
extern const char* const kPyPrelude;
// Perl helpers: rows via "while (my @f = next_row())", out(@fields).
extern const char* const kPerlPrelude;

}  // namespace oracle
