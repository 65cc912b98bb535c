/* The yardstick for bench/adodb_bench: the same work done in C straight over the ODBC API
   with the same driver. "read CONN N": every row of the table t, each of its five columns
   fetched as its own type; "connect CONN N": N connects and disconnects. Prints the
   seconds the work took. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  fprintf(stderr, "%s failed: %s %s\n", what, (char*)state, (char*)text);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: odbc_peer read|connect CONNECTION-STRING COUNT\n");
    return 2;
  }
  long count = atol(argv[3]);
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  double start = Now();
  if (strcmp(argv[1], "connect") == 0) {
    for (long i = 0; i < count; ++i) {
      Check(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC,
            dbc, "connect");
      SQLDisconnect(dbc);
    }
  } else {
    Check(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC,
          dbc, "connect");
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    Check(SQLExecDirect(stmt, (SQLCHAR*)"SELECT id, name, size, added, price FROM t", SQL_NTS), SQL_HANDLE_STMT, stmt,
          "select");
    long rows = 0, total = 0;
    SQLINTEGER id, size;
    SQLWCHAR name[128];
    SQL_TIMESTAMP_STRUCT added;
    double price;
    SQLLEN ind;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind);
      SQLGetData(stmt, 2, SQL_C_WCHAR, name, sizeof name, &ind);
      SQLGetData(stmt, 3, SQL_C_SLONG, &size, 0, &ind);
      SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &added, sizeof added, &ind);
      SQLGetData(stmt, 5, SQL_C_DOUBLE, &price, 0, &ind);
      total += id + size + (long)ind;
      ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    if (rows != count) {
      fprintf(stderr, "read %ld rows, expected %ld (%ld)\n", rows, count, total);
      return 1;
    }
  }
  printf("%.6f\n", Now() - start);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
