// Parsing, backend choice and credential masking of connection strings.
#include "AdoConnectionString.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "AdoError.h"

namespace ado {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == suffix;
}

bool IsSecretKey(const std::string& key) {
  std::string k = Lower(Trim(key));
  return k == "pwd" || (k.size() >= 8 && k.compare(k.size() - 8, 8, "password") == 0);
}

// One pair as found in the text: key, value, and where the raw value starts and ends.
struct RawPair {
  std::string Key;
  std::string Value;
  std::size_t ValueBegin = 0, ValueEnd = 0;
  bool Complete = true;  // false: unterminated brace or quote (value runs to the end)
  bool HasEquals = true;
};

// Reads pairs; never throws. Braced values ({...}, "}}" = "}") and quoted values ('...' or
// "...", doubled quote = quote) may contain ';'.
std::vector<RawPair> Scan(const std::string& text) {
  std::vector<RawPair> out;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ';' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
    if (i >= n) break;
    RawPair p;
    std::size_t keyStart = i;
    while (i < n && text[i] != '=' && text[i] != ';') ++i;
    p.Key = Trim(text.substr(keyStart, i - keyStart));
    if (i >= n || text[i] == ';') {
      p.HasEquals = false;
      p.ValueBegin = p.ValueEnd = i;
      out.push_back(p);
      continue;
    }
    ++i;  // '='
    while (i < n && text[i] == ' ') ++i;
    p.ValueBegin = i;
    if (i < n && (text[i] == '{' || text[i] == '\'' || text[i] == '"')) {
      char close = text[i] == '{' ? '}' : text[i];
      ++i;
      p.Complete = false;
      while (i < n) {
        if (text[i] == close) {
          if (i + 1 < n && text[i + 1] == close) {
            p.Value += close;
            i += 2;
            continue;
          }
          ++i;
          p.Complete = true;
          break;
        }
        p.Value += text[i++];
      }
      p.ValueEnd = i;
      // Anything between the closing brace and the next ';' is kept as part of the value.
      std::size_t tail = i;
      while (i < n && text[i] != ';') ++i;
      std::string rest = Trim(text.substr(tail, i - tail));
      if (!rest.empty()) {
        p.Value += rest;
        p.ValueEnd = i;
      }
    } else {
      while (i < n && text[i] != ';') ++i;
      p.Value = Trim(text.substr(p.ValueBegin, i - p.ValueBegin));
      p.ValueEnd = i;
    }
    out.push_back(p);
  }
  return out;
}

bool IsPostgresUri(const std::string& text) {
  const std::string t = Lower(Trim(text));
  return t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0;
}

// Where the passwords of a "postgresql://user:password@host/db?password=..." URI stand: the
// part after the first ':' of the user information (which ends at the first '@' before the
// first '/') and the values of "password" parameters. Ranges in text order.
std::vector<std::pair<std::size_t, std::size_t>> UriSecretRanges(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t start = text.find("://");
  if (start == std::string::npos) return ranges;
  start += 3;
  const std::size_t slash = std::min(text.find('/', start), text.size());
  const std::size_t at = text.find('@', start);
  if (at < slash) {
    const std::size_t colon = text.find(':', start);
    if (colon < at && colon + 1 < at) ranges.emplace_back(colon + 1, at);
  }
  std::size_t q = text.find('?', at < slash ? at : start);
  while (q != std::string::npos && q < text.size()) {
    const std::size_t b = q + 1;
    const std::size_t e = std::min(text.find('&', b), text.size());
    const std::size_t eq = text.find('=', b);
    if (eq < e && Lower(Trim(text.substr(b, eq - b))) == "password" && eq + 1 < e)
      ranges.emplace_back(eq + 1, e);
    q = e < text.size() ? e : std::string::npos;
  }
  return ranges;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<ConnectionStringPair> ParseConnectionString(const std::string& text) {
  std::vector<ConnectionStringPair> pairs;
  for (const RawPair& p : Scan(text)) {
    if (!p.Complete)
      throw EAdoError(
          "The connection string has an unterminated quoted value: " + MaskConnectionString(text),
          kErrInvalidArgument, kSourceAccessLayer);
    if (!p.HasEquals || p.Key.empty())
      throw EAdoError(
          "The connection string is not a list of key=value pairs: " + MaskConnectionString(text),
          kErrInvalidArgument, kSourceAccessLayer);
    pairs.push_back({p.Key, p.Value});
  }
  return pairs;
}

std::string ConnectionStringValue(const std::vector<ConnectionStringPair>& pairs,
                                  const std::string& key) {
  std::string k = Lower(key);
  for (const auto& p : pairs)
    if (Lower(p.Key) == k) return p.Value;
  return {};
}

bool HasConnectionStringKey(const std::vector<ConnectionStringPair>& pairs,
                            const std::string& key) {
  std::string k = Lower(key);
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const ConnectionStringPair& p) { return Lower(p.Key) == k; });
}

std::string MaskConnectionString(const std::string& text) {
  if (IsPostgresUri(text)) {
    std::string out = text;
    const auto ranges = UriSecretRanges(text);
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
      out.replace(r->first, r->second - r->first, "***");
    return out;
  }
  std::string out;
  std::size_t pos = 0;
  for (const RawPair& p : Scan(text)) {
    if (!p.HasEquals) continue;
    if (IsSecretKey(p.Key)) {
      out.append(text, pos, p.ValueBegin - pos);
      out += "***";
      pos = p.ValueEnd;
    } else if (!p.Complete) {
      // An unterminated brace or quote swallowed the rest of the text, which may hold the
      // password the user meant to give: mask inside it as well.
      out.append(text, pos, p.ValueBegin + 1 - pos);
      out += MaskConnectionString(text.substr(p.ValueBegin + 1));
      pos = text.size();
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::vector<std::string> ConnectionStringSecrets(const std::string& text) {
  std::vector<std::string> secrets;
  if (IsPostgresUri(text)) {
    for (const auto& [b, e] : UriSecretRanges(text)) {
      secrets.push_back(text.substr(b, e - b));
      std::string decoded = PercentDecoded(secrets.back());
      if (decoded != secrets.back()) secrets.push_back(std::move(decoded));
    }
    return secrets;
  }
  for (const RawPair& p : Scan(text)) {
    if (p.HasEquals && IsSecretKey(p.Key) && !p.Value.empty()) {
      secrets.push_back(p.Value);
      std::string raw = Trim(text.substr(p.ValueBegin, p.ValueEnd - p.ValueBegin));
      if (raw != p.Value) secrets.push_back(std::move(raw));
    } else if (p.HasEquals && !p.Complete) {
      for (std::string& s : ConnectionStringSecrets(text.substr(p.ValueBegin + 1)))
        secrets.push_back(std::move(s));
    }
  }
  return secrets;
}

namespace {

bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || std::isalnum(b);
}

}  // namespace

std::string MaskSecrets(std::string message, const std::string& connectionString) {
  std::vector<std::string> secrets = ConnectionStringSecrets(connectionString);
  // Longer first, so a password that contains another one is masked as a whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    const bool needLeft = IsWordByte(secret.front()), needRight = IsWordByte(secret.back());
    for (std::size_t pos = message.find(secret); pos != std::string::npos;) {
      const std::size_t end = pos + secret.size();
      const bool left = !needLeft || pos == 0 || !IsWordByte(message[pos - 1]);
      const bool right = !needRight || end == message.size() || !IsWordByte(message[end]);
      if (left && right) {
        message.replace(pos, secret.size(), "***");
        pos = message.find(secret, pos + 3);
      } else {
        pos = message.find(secret, pos + 1);
      }
    }
  }
  return message;
}

BackendChoice ChooseBackend(const std::string& connectionString) {
  std::string text = Trim(connectionString);
  if (text.empty())
    throw EAdoError("The connection string is empty.", kErrInvalidArgument, kSourceAccessLayer);

  BackendChoice choice;
  if (IsPostgresUri(text)) {
    choice.Kind = BackendKind::PostgreSql;
    choice.Target = text;
    return choice;
  }
  if (text.find('=') == std::string::npos) {
    if (EndsWithNoCase(text, ".db") || EndsWithNoCase(text, ".sqlite") ||
        EndsWithNoCase(text, ".sqlite3")) {
      choice.Kind = BackendKind::Sqlite;
      choice.Target = text;
      return choice;
    }
    throw EAdoError(
        "The connection string is not a list of key=value pairs: " + MaskConnectionString(text),
        kErrInvalidArgument, kSourceAccessLayer);
  }

  auto pairs = ParseConnectionString(text);
  std::string provider = ConnectionStringValue(pairs, "Provider");
  std::string providerLower = Lower(provider);
  bool odbcKeys = HasConnectionStringKey(pairs, "Driver") || HasConnectionStringKey(pairs, "DSN") ||
                  HasConnectionStringKey(pairs, "FileDSN");

  if (providerLower == "sqlite") {
    choice.Kind = BackendKind::Sqlite;
    choice.Target = ConnectionStringValue(pairs, "Data Source");
    if (choice.Target.empty()) choice.Target = ConnectionStringValue(pairs, "DataSource");
    if (choice.Target.empty())
      throw EAdoError("The SQLite connection string names no database file (Data Source=PATH).",
                      kErrInvalidArgument, kSourceAccessLayer);
    std::string create = Lower(ConnectionStringValue(pairs, "Create"));
    choice.CreateIfMissing = create == "yes" || create == "true" || create == "1";
    return choice;
  }

  if (providerLower == "postgresql") {
    choice.Kind = BackendKind::PostgreSql;
    choice.ProviderName = provider;
    choice.Target = text;
    return choice;
  }

  bool msdasql = providerLower.rfind("msdasql", 0) == 0;
  if ((provider.empty() || msdasql) && odbcKeys) {
    choice.Kind = BackendKind::Odbc;
    // The driver manager gets the string without the automation provider's key.
    std::string target;
    for (const RawPair& p : Scan(text)) {
      if (Lower(p.Key) == "provider") continue;
      if (!target.empty()) target += ';';
      target += p.Key + "=" + text.substr(p.ValueBegin, p.ValueEnd - p.ValueBegin);
    }
    choice.Target = target;
    return choice;
  }

  if (!provider.empty()) {
    choice.Kind = BackendKind::Provider;
    choice.ProviderName = provider;
    choice.Target = text;
    return choice;
  }

  throw EAdoError(
      "The connection string names no provider: use Driver={...} or DSN=... for ODBC, "
      "Provider=SQLite;Data Source=PATH for SQLite, Provider=PostgreSQL;Host=...;Database=... "
      "for PostgreSQL, or Provider=... for an OLE DB provider. "
      "Connection string: " +
          MaskConnectionString(text),
      kErrInvalidArgument, kSourceAccessLayer);
}

bool SqliteFileMissing(const std::string& connectionString) {
  try {
    const BackendChoice choice = ChooseBackend(connectionString);
    if (choice.Kind != BackendKind::Sqlite || choice.Target.empty() || choice.Target[0] == ':' ||
        Lower(choice.Target).rfind("file:", 0) == 0)
      return false;
    std::error_code ec;
    const std::u8string path(choice.Target.begin(), choice.Target.end());  // SQLite takes UTF-8
    return !std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
  } catch (const EAdoError&) {
    return false;
  }
}

}  // namespace ado
