// The native PostgreSQL provider: its connection strings and URIs (choice, masking, the
// parameters the client library gets), placeholders, which inserts a batch loads with COPY and
// the COPY text format; against a server (MRV_PG_NATIVE_CONN) awkward text through COPY and
// row by row, a commit after a failed statement, a session lost in the middle of a batch and
// the refused row of a batch at its edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ado.h"
#include "AdoPostgres.h"
#include "AdoTestTargets.h"

namespace {

using ado::detail::ParameterSpec;

TEST(AdoPostgresText, ConnectionStringsAndUrisChooseTheProviderAndHidePasswords) {
  auto c = ado::ChooseBackend("Provider=PostgreSQL;Host=h;Port=5433;Database=d;User=u;Password=p");
  EXPECT_EQ(c.Kind, ado::BackendKind::PostgreSql);
  c = ado::ChooseBackend("  postgresql://u:p@h:5433/d?sslmode=disable ");
  EXPECT_EQ(c.Kind, ado::BackendKind::PostgreSql);
  EXPECT_EQ(ado::ChooseBackend("postgres://h/d").Kind, ado::BackendKind::PostgreSql);
  // Other provider names stay automation providers.
  EXPECT_EQ(ado::ChooseBackend("Provider=PostgreSQL.1;Data Source=h").Kind,
            ado::BackendKind::Provider);

  EXPECT_EQ(ado::MaskConnectionString("postgresql://user:s3cr%40t@host:5432/db?password=two&x=1"),
            "postgresql://user:***@host:5432/db?password=***&x=1");
  EXPECT_EQ(ado::MaskConnectionString("postgresql://user@host/db"), "postgresql://user@host/db");
  EXPECT_EQ(ado::MaskConnectionString("Provider=PostgreSQL;Host=h;Password=pw;User=u"),
            "Provider=PostgreSQL;Host=h;Password=***;User=u");
  // A provider message that echoes the decoded password loses it as well.
  EXPECT_EQ(ado::MaskSecrets("bad password s3cr@t", "postgresql://user:s3cr%40t@host/db"),
            "bad password ***");
}

TEST(AdoPostgresText, ConnectionKeysBecomeLibraryParameters) {
  auto p = ado::detail::PostgresConnectParams(
      "Provider=PostgreSQL;Server=h;Port=1;Initial Catalog=d;Uid=u;Pwd={a;b};"
      "SSLMode=require;Application Name=x;ConnSettings={SET a TO 1;SET b TO 2}");
  const std::vector<std::string> keys = {
      "host",     "port",    "dbname",           "user",
      "password", "sslmode", "application_name", "client_encoding"};
  const std::vector<std::string> values = {"h", "1", "d", "u", "a;b", "require", "x", "UTF8"};
  EXPECT_EQ(p.Keys, keys);
  EXPECT_EQ(p.Values, values);
  EXPECT_EQ(p.Settings, "SET a TO 1;SET b TO 2");
  EXPECT_FALSE(p.ExpandDbname);

  p = ado::detail::PostgresConnectParams(" postgresql://u@h/d?client_encoding=LATIN1 ");
  EXPECT_TRUE(p.ExpandDbname);
  ASSERT_EQ(p.Keys.size(), 2u);
  EXPECT_EQ(p.Values[0], "postgresql://u@h/d?client_encoding=LATIN1");
  EXPECT_EQ(p.Keys[1], "client_encoding");  // later keys win over the URI's
  EXPECT_EQ(p.Values[1], "UTF8");
}

TEST(AdoPostgresText, PlaceholdersAreNumberedOutsideQuotesAndComments) {
  EXPECT_EQ(ado::detail::NumberPlaceholders(
                "SELECT ?, '?''?', \"a?\", E'\\'?', $$?$$, $t$ ? $t$ -- ?\n/* ? /* ? */ ? */ ?"),
            "SELECT $1, '?''?', \"a?\", E'\\'?', $$?$$, $t$ ? $t$ -- ?\n/* ? /* ? */ ? */ $2");
}

TEST(AdoPostgresText, OnlyPlainInsertsOfEveryParameterAreLoadedWithCopy) {
  ado::detail::PgCopyTarget t;
  ASSERT_TRUE(ado::detail::PlainInsertTarget("INSERT INTO GREY(A, \"b,c\")\r\nVALUES(?, ?);", t));
  EXPECT_EQ(t.Table, "GREY");
  EXPECT_EQ(t.Columns, "(A, \"b,c\")");
  EXPECT_EQ(t.Count, 2u);
  ASSERT_TRUE(ado::detail::PlainInsertTarget(" insert into s.t (a) values ( ? ) ", t));
  EXPECT_EQ(t.Table, "s.t");
  for (const char* sql : {"INSERT INTO t(a, b) VALUES(?, 1)", "INSERT INTO t(a) VALUES(?, ?)",
                          "INSERT INTO t(a, b) VALUES(?)", "INSERT INTO t VALUES(?)",
                          "INSERT INTO t(a) VALUES(?) RETURNING a", "INSERT INTO t(a) SELECT ?",
                          "INSERT INTO t(a) VALUES(lower(?))", "UPDATE t SET a = ?",
                          "INSERT INTO t(a) VALUES(?); DELETE FROM t"})
    EXPECT_FALSE(ado::detail::PlainInsertTarget(sql, t)) << sql;
}

TEST(AdoPostgresText, CopyRowsEscapeTextAndKeepEveryValueExact) {
  const std::vector<ParameterSpec> specs = {{"@T", ado::adVarChar, ado::adParamInput, 0},
                                            {"@D", ado::adDate, ado::adParamInput, 0},
                                            {"@I", ado::adInteger, ado::adParamInput, 0},
                                            {"@F", ado::adDouble, ado::adParamInput, 0},
                                            {"@N", ado::adVarChar, ado::adParamInput, 0}};
  const ado::Variant text("a\tb\nc\rd\\e \\N \xC3\xA4\xE2\x82\xAC");
  const ado::Variant stamp =
      ado::Variant::FromDateTime(ado::EncodeDateTime({2024, 2, 29, 23, 59, 58, 7}));
  const ado::Variant integer(static_cast<std::int64_t>(-2147483648LL));
  const ado::Variant real = ado::Variant::FromDouble(0.1);
  const ado::Variant null;
  std::string line = "kept\n";
  ado::detail::AppendCopyRow(line, specs, {&text, &stamp, &integer, &real, &null});
  EXPECT_EQ(line,
            "kept\na\\tb\\nc\\rd\\\\e \\\\N \xC3\xA4\xE2\x82\xAC\t2024-02-29 23:59:58.007\t"
            "-2147483648\t0.1\t\\N\n");

  // Text the server cannot hold is refused before anything of the row is written.
  const ado::Variant nul(std::string("a\0b", 3));
  EXPECT_THROW(ado::detail::AppendCopyRow(line, specs, {&null, &null, &null, &null, &nul}),
               ado::EAdoError);
  EXPECT_EQ(line.size(), line.find("\\N\n") + 3);

  EXPECT_EQ(ado::detail::CopyContextLine("COPY grey, line 151, column grey_ip: \"x\""), 151);
  EXPECT_EQ(ado::detail::CopyContextLine("COPY adoq_1, line 7"), 7);
  EXPECT_EQ(ado::detail::CopyContextLine("SQL statement \"...\""), 0);
}

// ---- against a server --------------------------------------------------------------------

class AdoPostgresServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip =
        adotest::OpenTarget(adotest::Target::PostgreSqlNative, dir_, conn_, connStr_);
    if (!skip.empty()) {
      connStr_.clear();  // nothing to clean up
      GTEST_SKIP() << skip;
    }
    table_ =
        std::string("AdoPg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conn_.Execute("DROP TABLE IF EXISTS " + table_);
    conn_.Execute(
        "CREATE TABLE " + table_ +
        " (Id SERIAL PRIMARY KEY, Note VARCHAR(40) UNIQUE, Num INTEGER, Real DOUBLE PRECISION)");
    insert_.SetActiveConnection(conn_);
    insert_.SetCommandText("INSERT INTO " + table_ + "(Note, Num, Real) VALUES(?, ?, ?)");
    params_ = {insert_.CreateParameter("@Note", ado::adVarChar, ado::adParamInput, 40),
               insert_.CreateParameter("@Num", ado::adInteger, ado::adParamInput, 0),
               insert_.CreateParameter("@Real", ado::adDouble, ado::adParamInput, 0)};
    for (auto& p : params_) insert_.Parameters().Append(p);
  }
  void TearDown() override {
    if (connStr_.empty()) return;
    ado::Connection c;
    c.SetConnectionString(connStr_);
    c.Open();
    c.Execute("DROP TABLE IF EXISTS " + table_);
  }
  void Insert(const ado::Variant& note, std::int64_t num = 0, double real = 0) {
    params_[0]->SetValue(note);
    params_[1]->SetValue(ado::Variant(num));
    params_[2]->SetValue(ado::Variant::FromDouble(real));
    insert_.Execute();
  }
  std::vector<std::vector<ado::Variant>> Rows(const std::string& where = "TRUE") {
    ado::Connection c;
    c.SetConnectionString(connStr_);
    c.Open();
    ado::Command q;
    q.SetActiveConnection(c);
    q.SetCommandText("SELECT Note, Num, Real FROM " + table_ + " WHERE " + where + " ORDER BY Id");
    std::vector<std::vector<ado::Variant>> rows;
    for (ado::Recordset rs = q.Execute(); !rs.Eof(); rs.MoveNext())
      rows.push_back({rs.Fields(0).Value(), rs.Fields(1).Value(), rs.Fields(2).Value()});
    return rows;
  }

  adotest::TempDir dir_;
  std::string connStr_, table_;
  ado::Connection conn_;
  ado::Command insert_;
  std::vector<ado::ParameterPtr> params_;
};

TEST_F(AdoPostgresServer, AwkwardValuesArriveUnchangedByCopyAndRowByRow) {
  const std::vector<ado::Variant> notes = {ado::Variant("tab\there"),
                                           ado::Variant("line\nfeed\r\nend"),
                                           ado::Variant("back\\slash\\"),
                                           ado::Variant("\\N"),
                                           ado::Variant(""),
                                           ado::Variant(),
                                           ado::Variant("Gr\xC3\xBC\xC3\x9F"
                                                        "e \xE2\x9C\x93 \xF0\x9F\x98\x80"),
                                           ado::Variant("\\.")};
  for (int batched = 1; batched >= 0; --batched) {
    insert_.SetQueueRows(batched ? 1000 : 0);
    conn_.BeginTrans();
    for (std::size_t i = 0; i < notes.size(); ++i)
      Insert(
          notes[i].IsNull() ? notes[i] : ado::Variant(notes[i].AsText() + std::to_string(batched)),
          -2147483647 + static_cast<std::int64_t>(i), 1.0 / 3 + static_cast<double>(i));
    EXPECT_EQ(insert_.QueuedRows(), batched ? static_cast<int>(notes.size()) : 0);
    conn_.CommitTrans();
  }
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2 * notes.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t i = r % notes.size();
    const std::string suffix = r < notes.size() ? "1" : "0";
    if (notes[i].IsNull()) {
      EXPECT_TRUE(rows[r][0].IsNull()) << r;
    } else {
      EXPECT_EQ(rows[r][0].AsText(), notes[i].AsText() + suffix) << r;
    }
    EXPECT_EQ(rows[r][1].AsInt64(), -2147483647 + static_cast<std::int64_t>(i)) << r;
    EXPECT_EQ(rows[r][2].AsDouble(), 1.0 / 3 + static_cast<double>(i)) << r;
  }
}

TEST_F(AdoPostgresServer, CommitAfterAFailedStatementFailsAndKeepsNothing) {
  conn_.BeginTrans();
  Insert("first");
  EXPECT_THROW(conn_.Execute("SELECT * FROM NoSuchTable_MrvPg"), ado::EAdoError);
  try {
    conn_.CommitTrans();
    ADD_FAILURE() << "the commit of a failed transaction was reported as done";
  } catch (const ado::EAdoError& e) {
    EXPECT_NE(e.Message().find("SQLSTATE"), std::string::npos) << e.Message();
  }
  conn_.RollbackTrans();
  EXPECT_TRUE(Rows().empty());
  Insert("after");  // the connection goes on
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(AdoPostgresServer, RefusedRowAtEitherEndOfABatchIsNamed) {
  Insert("taken");
  insert_.SetQueueRows(1000);
  for (int refused : {0, 999}) {
    conn_.BeginTrans();
    try {
      for (int i = 0; i < 1000; ++i) Insert(i == refused ? "taken" : "r" + std::to_string(i));
      insert_.Flush();
      ADD_FAILURE() << "duplicate accepted";
    } catch (const ado::EAdoError& e) {
      EXPECT_EQ(e.FailedRowIndex(), refused);
      EXPECT_EQ(e.RowsSent(), 1000);
      EXPECT_NE(e.Message().find("(SQLSTATE 23505)"), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().find("COPY"), std::string::npos) << "the context stays out";
    }
    conn_.RollbackTrans();
  }
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(AdoPostgresServer, SessionLostInTheMiddleOfABatchKeepsTheCommittedRows) {
  insert_.SetQueueRows(1000);
  conn_.BeginTrans();
  Insert("committed");
  conn_.CommitTrans();
  const std::int64_t backend = adotest::BackendPid(conn_);
  conn_.BeginTrans();
  for (int i = 0; i < 10; ++i) Insert("lost" + std::to_string(i));
  adotest::TerminateBackend(connStr_, backend);
  try {
    conn_.CommitTrans();
    ADD_FAILURE() << "commit on a lost session reported as done";
  } catch (const ado::EAdoError& e) {
    EXPECT_EQ(e.RowsSent(), 10);
  }
  EXPECT_THROW(conn_.RollbackTrans(), ado::EAdoError);
  conn_.Close();
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0][0].AsText(), "committed");
}

TEST_F(AdoPostgresServer, FailedLoginIsReportedWithoutThePassword) {
  const std::size_t at = connStr_.find("Password=");
  ASSERT_NE(at, std::string::npos) << "MRV_PG_NATIVE_CONN names its password with Password=";
  const std::string host = ado::detail::PostgresConnectParams(connStr_).Values[0];
  for (const std::string& text :
       {connStr_.substr(0, at) + "Password=Wr0ngSecret",
        "postgresql://nobody:Wr0ngSecret@" + host + ":1/none?connect_timeout=5"}) {
    ado::Connection c;
    c.SetConnectionString(text);
    try {
      c.Open();
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const ado::EAdoError& e) {
      EXPECT_EQ(e.Message().find("Wr0ngSecret"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("(SQLSTATE 08001)"), std::string::npos) << e.Message();
      EXPECT_EQ(e.ErrorSource(), "PostgreSQL");
    }
  }
}

}  // namespace
