// Connection strings: parsing of "key=value;" lists (values may be {braced} or quoted),
// choice of the backend, and masking of credentials before a string reaches any message.
#pragma once

#include <string>
#include <vector>

namespace ado {

struct ConnectionStringPair {
  std::string Key;    // as written, trimmed
  std::string Value;  // unquoted / unbraced
};

// Splits a connection string into its pairs. Throws EAdoError for a string that cannot be
// read (an unterminated brace or quote, a pair without "=").
std::vector<ConnectionStringPair> ParseConnectionString(const std::string& text);

// Value of the first pair whose key equals `key` case-insensitively; empty when absent.
std::string ConnectionStringValue(const std::vector<ConnectionStringPair>& pairs,
                                  const std::string& key);
bool HasConnectionStringKey(const std::vector<ConnectionStringPair>& pairs, const std::string& key);

// Replaces the values of "PWD" and "...Password" keys (any case) by "***", and in a
// "postgresql://user:password@host/db?password=..." URI the password parts. Works on any text,
// also one that would not parse, so it is safe to call on whatever the user typed.
std::string MaskConnectionString(const std::string& text);

// The values MaskConnectionString would hide, each as read and, where it was braced or quoted,
// also as written.
std::vector<std::string> ConnectionStringSecrets(const std::string& text);

// Hides the passwords of `connectionString` in `message`, a text that came from a provider and
// may echo the string or the password: every occurrence of a password that stands as a whole
// token is replaced by "***" (so "Pwd=s3cret;" and "'s3cret'" are masked), while words that only
// contain it stay intact (password "x" leaves "unexpected" alone). Letters, digits and the bytes
// of non-ASCII characters form words; a password that begins or ends with another character
// needs no boundary on that side.
std::string MaskSecrets(std::string message, const std::string& connectionString);

enum class BackendKind { Sqlite, Odbc, Provider, PostgreSql };

struct BackendChoice {
  BackendKind Kind = BackendKind::Sqlite;
  std::string Target;            // SQLite: the database path; ODBC: the string for the driver
                                 // manager; Provider, PostgreSql: the full string
  std::string ProviderName;      // Provider: the value of "Provider="
  bool CreateIfMissing = false;  // SQLite: "Create=yes" lets Open create a new file
};

// Chooses the backend for a connection string:
//   "Provider=SQLite;Data Source=PATH" or a plain path ending .db/.sqlite/.sqlite3 -> SQLite
//   "Driver={...};..." / "DSN=..." / "FileDSN=..." (optionally with Provider=MSDASQL)  -> ODBC
//   "Provider=PostgreSQL;Host=...;..." or a "postgresql://" / "postgres://" URI -> PostgreSQL
//   any other "Provider=..."                                        -> automation provider
// Throws EAdoError (with the string masked) for an empty or unreadable string or one that
// names no backend.
BackendChoice ChooseBackend(const std::string& connectionString);

// True when `connectionString` names a SQLite database file that does not exist (yet).
// False for every other string, also one that cannot be read.
bool SqliteFileMissing(const std::string& connectionString);

}  // namespace ado
