'use strict';
// Oracle's own Node.js driver in thick mode, which drives a client library through Oracle's own
// C layer, against the Oracle stand-in: a client nobody here wrote judges the stand-in's client
// interface. One standalone connection with database credentials runs DDL, DML and PL/SQL,
// queries with binds over VARCHAR2, CHAR, NUMBER and DATE columns (CLOB and TIMESTAMP fetched as
// strings), fetches in batches, commits and rolls back, breaks a long call and reads errors
// with their ORA numbers.
//
// The cases run in a child process; this process checks that the child passed and that the
// stand-in noted no misuse and no handle left at exit (both only show on the child's stderr).
//
// Needs STANDIN_LIBRARY_DIR (the folder of the stand-in's libclntsh.so) and the oracledb package
// in tests/node/node_modules (scripts/setup.sh installs it).

const {test} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const path = require('node:path');
const {spawnSync} = require('node:child_process');

const kChildFlag = 'THICK_CONFORMANCE_CHILD';
// Generous bounds: a loaded 2-core machine may be slow; no case waits on a timer to pass.
const kCaseTimeoutMs = 120000;

function loadDriver() {
  try {
    return require('oracledb');
  } catch (e) {
    console.error(
        'thick_conformance: the npm package oracledb is missing from ' +
        path.join(__dirname, 'node_modules') + ' (' + e.message.split('\n')[0] +
        '); run scripts/setup.sh, which installs it with npm ci');
    process.exit(1);
  }
}

if (process.env[kChildFlag]) {
  runCases(loadDriver());
} else {
  checkChild();
}

function checkChild() {
  test('the stand-in serves the driver with no misuse and no leak', () => {
    loadDriver();  // a missing package fails here, saying so
    const libDir = process.env.STANDIN_LIBRARY_DIR;
    assert.ok(libDir, 'STANDIN_LIBRARY_DIR must name the folder of the stand-in\'s libclntsh.so');
    const env = {...process.env};
    delete env.ORACLE_STANDIN_STATE;  // an in-memory database of its own
    delete env.NLS_LANG;
    delete env.NLS_NCHAR;
    Object.assign(env, {
      [kChildFlag]: '1',
      ORACLE_STANDIN_ENABLE: '1',
      // A release a real client has, as the driver adapts to the release it finds.
      ORACLE_STANDIN_CLIENT_RELEASE: '19',
      ORACLE_STANDIN_ADMIN_USER: 'system',
      ORACLE_STANDIN_ADMIN_PASSWORD: crypto.randomBytes(18).toString('base64url'),
    });
    const child = spawnSync(process.execPath, [__filename], {env, encoding: 'utf8',
                                                             timeout: 10 * kCaseTimeoutMs});
    process.stdout.write(child.stdout || '');
    process.stderr.write(child.stderr || '');
    assert.equal(child.error, undefined, 'the cases could not run: ' + child.error);
    assert.equal(child.status, 0, 'a case failed (see above)');
    const notes = (child.stderr || '').split('\n').filter((l) => l.startsWith('oracle-standin:'));
    assert.deepEqual(notes, [], 'the stand-in noted misuses or leaks');
  });
}

function runCases(oracledb) {
  const password = process.env.ORACLE_STANDIN_ADMIN_PASSWORD;
  const connectString = 'dbhost:1521/ORCLPDB1';
  oracledb.initOracleClient({libDir: process.env.STANDIN_LIBRARY_DIR});
  let conn;

  test('initOracleClient loads the stand-in and a standalone connection logs in', async () => {
    assert.equal(oracledb.oracleClientVersion, 1900000000);
    conn = await oracledb.getConnection({user: 'system', password, connectString});
    assert.equal(conn.oracleServerVersionString, '99.0.0.0.0');
  }, {timeout: kCaseTimeoutMs});

  test('DDL, DML and PL/SQL with commit and rollback', async () => {
    await conn.execute(
        'CREATE TABLE people (id NUMBER(10) NOT NULL, name VARCHAR2(40), code CHAR(3), ' +
        'born DATE, note CLOB, seen TIMESTAMP)');
    let r = await conn.execute('INSERT INTO people (id, name, code) VALUES (:1, :2, :3)',
                               [1, 'one', 'abc']);
    assert.equal(r.rowsAffected, 1);
    await conn.commit();
    await conn.execute('BEGIN INSERT INTO people (id, name) VALUES (:id, :nm); END;',
                       {id: 2, nm: 'two'});
    r = await conn.execute('UPDATE people SET name = :n WHERE id = :i', {n: 'uno', i: 1});
    assert.equal(r.rowsAffected, 1);
    await conn.rollback();
    r = await conn.execute('SELECT id, name FROM people ORDER BY id');
    assert.deepEqual(r.rows, [[1, 'one']]);
    r = await conn.execute('DELETE FROM people WHERE id = :1', [1]);
    assert.equal(r.rowsAffected, 1);
    await conn.commit();
    await conn.rollback();
    r = await conn.execute('SELECT COUNT(*) FROM people');
    assert.deepEqual(r.rows, [[0]]);
  }, {timeout: kCaseTimeoutMs});

  test('queries bind and fetch VARCHAR2, CHAR, NUMBER and DATE; CLOB and TIMESTAMP as strings',
       async () => {
         const born = new Date(2020, 1, 3, 4, 5, 6);
         const other = new Date(1999, 11, 31, 23, 59, 58);
         const rows = [
           {id: 10, name: 'ten', code: 'xyz', born, note: 'a note', seen: '2021-01-02 03:04:05'},
           {id: 11, name: 'eleven', code: 'pqr', born: other, note: null, seen: null},
         ];
         for (const row of rows) {
           await conn.execute(
               'INSERT INTO people VALUES (:id, :name, :code, :born, :note, :seen)', row);
         }
         const fetchInfo = {NOTE: {type: oracledb.STRING}, SEEN: {type: oracledb.STRING}};
         const select = 'SELECT id, name, code, born, note, seen FROM people ';
         const cases = [
           ['WHERE name = :v', 'ten'],
           ['WHERE code = :v', 'xyz'],
           ['WHERE id = :v', 10],
           ['WHERE born = :v', born],
         ];
         for (const [where, value] of cases) {
           const r = await conn.execute(select + where, {v: value}, {fetchInfo});
           assert.deepEqual(r.rows, [[10, 'ten', 'xyz', born, 'a note', '2021-01-02 03:04:05']],
                            where);
         }
         const r = await conn.execute(select + 'WHERE id = :v', [11], {fetchInfo});
         assert.deepEqual(r.rows, [[11, 'eleven', 'pqr', other, null, null]]);
         assert.deepEqual(r.metaData.map((m) => [m.name, m.dbTypeName]), [
           ['ID', 'NUMBER'], ['NAME', 'VARCHAR2'], ['CODE', 'CHAR'], ['BORN', 'DATE'],
           ['NOTE', 'CLOB'], ['SEEN', 'TIMESTAMP'],
         ]);
         // A CHAR shorter than its column comes back blank-padded.
         await conn.execute('INSERT INTO people (id, code) VALUES (12, :c)', ['a']);
         const padded = await conn.execute('SELECT code FROM people WHERE id = 12');
         assert.deepEqual(padded.rows, [['a  ']]);
         await conn.rollback();
       },
       {timeout: kCaseTimeoutMs});

  test('numbers keep their values both ways', async () => {
    const values = [0, 1, 2, 100, 2.5, 0.001, 123.456, 1e10, 12345678901, -1, -1.5, -100, -0.25,
                    0.1, 1 / 3, -2 / 3, 1e-130, 9.99e125, Number.MAX_SAFE_INTEGER,
                    Number.MIN_SAFE_INTEGER];
    await conn.execute('CREATE TABLE numbers (k NUMBER, v NUMBER)');
    for (let k = 0; k < values.length; k++) {
      await conn.execute('INSERT INTO numbers VALUES (:k, :v)', {k, v: values[k]});
    }
    const r = await conn.execute('SELECT v FROM numbers ORDER BY k');
    assert.deepEqual(r.rows.map((row) => row[0]), values);
    const echo = await conn.execute('SELECT :1 FROM dual', [-123.456]);
    assert.deepEqual(echo.rows, [[-123.456]]);
    await conn.execute('DROP TABLE numbers');
  }, {timeout: kCaseTimeoutMs});

  test('fetches come in batches', async () => {
    await conn.execute('CREATE TABLE seq (n NUMBER)');
    for (let n = 1; n <= 10; n++) await conn.execute('INSERT INTO seq VALUES (:1)', [n]);
    const result = await conn.execute('SELECT n FROM seq ORDER BY n', [],
                                      {resultSet: true, fetchArraySize: 3});
    const batches = [];
    for (let rows; (rows = await result.resultSet.getRows(4)).length > 0;) {
      batches.push(rows.map((row) => row[0]));
    }
    await result.resultSet.close();
    assert.deepEqual(batches, [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10]]);
    const all = await conn.execute('SELECT n FROM seq ORDER BY n', [], {fetchArraySize: 2});
    assert.equal(all.rows.length, 10);
    await conn.execute('DROP TABLE seq');
  }, {timeout: kCaseTimeoutMs});

  test('a CLOB longer than one piece comes back whole', async () => {
    await conn.execute('CREATE TABLE docs (body CLOB)');
    await conn.execute('INSERT INTO docs VALUES (:1)', ['0123456789'.repeat(1000)]);
    for (let i = 0; i < 4; i++) await conn.execute('UPDATE docs SET body = body || body');
    await conn.execute('UPDATE docs SET body = body || :1', ['END']);
    const r = await conn.execute('SELECT body FROM docs', [],
                                 {fetchInfo: {BODY: {type: oracledb.STRING}}});
    const body = r.rows[0][0];
    assert.equal(body.length, 160003);
    assert.equal(body, '0123456789'.repeat(16000) + 'END');
    await conn.execute('DROP TABLE docs');
  }, {timeout: kCaseTimeoutMs});

  test('break ends a long call with ORA-01013 and the connection goes on', async () => {
    // Either the break lands during the sleep or it waits at the server for the call: both end
    // the call with ORA-01013, long before the sleep would.
    const call = conn.execute('BEGIN DBMS_SESSION.SLEEP(3600); END;');
    // Watched from the start: the call may fail before the break itself returns.
    const outcome = assert.rejects(call, (e) => e.errorNum === 1013 && /^ORA-01013:/.test(e.message));
    // A moment for the call to reach its sleep; the outcome is the same if it has not.
    await new Promise((resolve) => setTimeout(resolve, 200));
    await conn.break();
    await outcome;
    const r = await conn.execute('SELECT 1 FROM dual');
    assert.deepEqual(r.rows, [[1]]);
  }, {timeout: kCaseTimeoutMs});

  test('errors carry their ORA numbers', async () => {
    await conn.execute('CREATE TABLE strict (id NUMBER NOT NULL)');
    const cases = [
      ['SELECT * FROM nosuch', 942],
      ['INSERT INTO strict VALUES (NULL)', 1400],
      ['SELECT TO_NUMBER(\'x\') FROM dual', 1722],
      ['DECLARE v NUMBER; BEGIN SELECT id INTO v FROM strict WHERE id = 1; END;', 1403],
      ['SELEC 1 FROM dual', 900],
    ];
    for (const [sql, number] of cases) {
      await assert.rejects(conn.execute(sql), (e) => {
        assert.equal(e.errorNum, number, sql);
        assert.match(e.message, new RegExp('^ORA-' + String(number).padStart(5, '0') + ': '));
        return true;
      });
    }
    await conn.execute('DROP TABLE strict');
    await assert.rejects(
        oracledb.getConnection({user: 'system', password: password + 'x', connectString}),
        (e) => e.errorNum === 1017);
  }, {timeout: kCaseTimeoutMs});

  test('close logs off', async () => {
    await conn.execute('DROP TABLE people');
    await conn.close();
    const again = await oracledb.getConnection({user: 'system', password, connectString});
    const r = await again.execute('SELECT COUNT(*) FROM v$session');
    assert.deepEqual(r.rows, [[1]]);
    await again.close();
  }, {timeout: kCaseTimeoutMs});
}
