// Runs SQL in an in-memory DuckDB (the npm package @duckdb/node-api, which scripts/setup.sh
// installs) and prints {"ms": <time of the last statement>, "rows": [...]} as JSON. Statements
// are the arguments, run in order; the rows are those of the last. For the tests and benchmarks
// that query jogview's rows: node tests/duckdb_query.cjs "SELECT ... FROM read_json('rows.ndjson')".
const { DuckDBInstance } = require('@duckdb/node-api');

(async () => {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  let result = null;
  let ms = 0;
  for (const sql of process.argv.slice(2)) {
    const start = process.hrtime.bigint();
    result = await con.runAndReadAll(sql);
    ms = Number(process.hrtime.bigint() - start) / 1e6;
  }
  process.stdout.write(JSON.stringify({ ms, rows: result ? result.getRowObjectsJson() : [] }) + '\n');
})().catch((e) => {
  process.stderr.write(`duckdb_query: ${e.message}\n`);
  process.exit(1);
});
