'use strict';
// Oracle's own thin client judges the stand-in's listener. The npm package oracledb, in its
// default thin mode, is Oracle's pure-JavaScript implementation of Oracle Net and the
// two-task protocol; here it talks to `oracle-standin-ctl serve` answering as a 19c server
// and as a 23 server, and every reply must satisfy it: logins with both verifier types, the
// statements the plugin's engine runs, bound queries over VARCHAR2, CHAR, NUMBER and DATE
// columns, a PL/SQL block, errors with their ORA numbers, a break of a long call, TCPS with a
// test CA made for the run, the refusal when the listener requires encryption, refusals,
// redirects and resends.
//
// Run by ctest with STANDIN_CTL naming the oracle-standin-ctl binary.

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const oracledb = require('./oracledb_package').requireOracledb('thin_conformance');

const ctl = process.env.STANDIN_CTL;
if (!ctl || !fs.existsSync(ctl)) {
  console.error('thin_conformance: STANDIN_CTL must name the oracle-standin-ctl binary');
  process.exit(1);
}

// Events are awaited with bounds this generous; nothing depends on how fast they come.
const EVENT_TIMEOUT_MS = 30000;
const SERVICE = 'XEPDB1';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'thin-conformance-'));
const servers = [];

function secret() {
  return 'Pw_' + crypto.randomBytes(9).toString('base64').replace(/[+/=]/g, 'x');
}

function writeJson(file, value) {
  const tmp = file + '.writing';
  fs.writeFileSync(tmp, JSON.stringify(value, null, 2));
  fs.renameSync(tmp, file);
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function openssl(args) {
  childProcess.execFileSync('openssl', args, {cwd: work, stdio: ['ignore', 'ignore', 'pipe']});
}

// A CA for this run, a server certificate for 127.0.0.1 signed by it, and a PEM wallet that
// trusts it (a client key and certificate with the CA, as oracledb's wallets hold them).
function makeCertificates() {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1',
           '-subj', '/CN=stand-in test CA']);
  fs.writeFileSync(path.join(work, 'server.ext'),
                   '[ext]\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost']);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
           '-CAcreateserial', '-out', 'server.pem', '-days', '1', '-extfile', 'server.ext',
           '-extensions', 'ext']);
  openssl(['req', ...ec, '-keyout', 'client.key', '-out', 'client.csr', '-subj', '/CN=client']);
  openssl(['x509', '-req', '-in', 'client.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
           '-CAcreateserial', '-out', 'client.pem', '-days', '1']);
  const wallet = path.join(work, 'wallet');
  fs.mkdirSync(wallet);
  fs.writeFileSync(path.join(wallet, 'ewallet.pem'),
                   ['client.key', 'client.pem', 'ca.pem']
                       .map((f) => fs.readFileSync(path.join(work, f), 'utf8')).join(''));
  return wallet;
}

// The verifier the client library keeps for a password ("today's hash"), which no network
// login can use.
function clientLibraryHash(password) {
  const salt = crypto.randomBytes(16).toString('hex');
  const digest = crypto.createHash('sha256').update(salt + ':' + password).digest('hex');
  return `sha256:${salt}:${digest}`;
}

function waitFor(predicate, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      if (predicate()) return resolve();
      if (Date.now() - started > EVENT_TIMEOUT_MS) return reject(new Error('timed out waiting for ' + what));
      setTimeout(tick, 20);
    };
    tick();
  });
}

async function startServer(stateFile) {
  const proc = childProcess.spawn(ctl, ['serve', '--port', '0', '--tcps-port', '0',
                                        '--cert', path.join(work, 'server.pem'),
                                        '--key', path.join(work, 'server.key')], {
    env: {...process.env, ORACLE_STANDIN_ENABLE: '1', ORACLE_STANDIN_STATE: stateFile},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const server = {proc, stdout: '', stderr: '', exited: false};
  proc.stdout.on('data', (d) => { server.stdout += d; });
  proc.stderr.on('data', (d) => { server.stderr += d; });
  proc.on('exit', () => { server.exited = true; });
  servers.push(server);
  await waitFor(() => server.exited || /\(tcps\)\n/.test(server.stdout), 'the listener to start');
  if (server.exited) throw new Error('the listener did not start: ' + server.stderr);
  server.port = Number(/listening on 127\.0\.0\.1:(\d+)\n/.exec(server.stdout)[1]);
  server.tlsPort = Number(/listening on 127\.0\.0\.1:(\d+) \(tcps\)\n/.exec(server.stdout)[1]);
  return server;
}

async function expectError(promise, test, what) {
  try {
    await promise;
  } catch (err) {
    if (!test(err)) throw new Error(`${what}: unexpected error: ${err.message}`);
    return err;
  }
  throw new Error(`${what}: no error`);
}

function check(cond, what) {
  if (!cond) throw new Error(what);
}

// The checks against one listener.
function checksFor(release, server, stateFile, wallet, secrets) {
  const cs = `127.0.0.1:${server.port}/${SERVICE}`;
  const connect = (user, password, extra = {}) =>
    oracledb.getConnection({user, password, connectString: cs, ...extra});
  const admin = () => connect('system', secrets.admin);
  const withState = async (change, fn) => {
    const before = readJson(stateFile);
    writeJson(stateFile, change(JSON.parse(JSON.stringify(before))));
    try {
      await fn();
    } finally {
      const now = readJson(stateFile);
      now.faults = before.faults;
      writeJson(stateFile, now);
    }
  };
  const major = (c) => Math.floor(c.oracleServerVersion / 100000000);

  return [
    ['login with a 12c verifier', async () => {
      const c = await connect('v12', secrets.v12);
      check(major(c) === release, `server version ${c.oracleServerVersionString}`);
      const r = await c.execute('SELECT USER FROM dual');
      check(r.rows[0][0] === 'V12', JSON.stringify(r.rows));
      await c.close();
    }],
    ['login with an 11g verifier', async () => {
      const c = await connect('v11', secrets.v11);
      await c.ping();
      await c.close();
    }],
    ['a wrong password, and an account with only the client library\'s hash, get ORA-01017',
     async () => {
       await expectError(connect('v12', secrets.v12 + 'x'), (e) => e.errorNum === 1017, 'wrong');
       await expectError(connect('legacy', secrets.legacy), (e) => e.errorNum === 1017, 'legacy');
     }],
    ['an expired password is ORA-28001; one in its grace period logs in with ORA-28002',
     async () => {
       await expectError(connect('expired', secrets.expired), (e) => e.errorNum === 28001,
                         'expired');
       const c = await connect('grace', secrets.grace);
       check(c.warning && c.warning.errorNum === 28002,
             'warning: ' + (c.warning ? c.warning.message : 'none'));
       await c.close();
     }],
    ['as SYSDBA, for the administrator only', async () => {
      const c = await connect('system', secrets.admin, {privilege: oracledb.SYSDBA});
      await c.close();
      await expectError(connect('v12', secrets.v12, {privilege: oracledb.SYSDBA}),
                        (e) => e.errorNum === 1031, 'SYSDBA');
    }],
    ['the engine\'s statements: create, rotate, look up sessions, kill, drop', async () => {
      const a = await admin();
      const user = `Q_APP_${release}_${crypto.randomBytes(3).toString('hex').toUpperCase()}`;
      const pw1 = secret();
      const pw2 = secret();
      await a.execute(`CREATE USER ${user} IDENTIFIED BY "${pw1}"`);
      await a.execute(`GRANT CONNECT TO ${user}`);
      await a.commit();
      const victim = await connect(user, pw1);
      const lookup = await a.execute(
          'SELECT inst_id, sid, serial#, username FROM gv$session WHERE username = UPPER(:1)',
          [user]);
      check(lookup.rows.length === 1 && typeof lookup.rows[0][1] === 'number' &&
            typeof lookup.rows[0][2] === 'number', JSON.stringify(lookup.rows));
      const local = await a.execute(
          'SELECT sid, serial#, username FROM v$session WHERE username = UPPER(:1)', [user]);
      check(local.rows.length === 1, JSON.stringify(local.rows));
      await a.execute(`ALTER USER ${user} IDENTIFIED BY "${pw2}"`);
      await expectError(connect(user, pw1), (e) => e.errorNum === 1017, 'the old password');
      const second = await connect(user, pw2);
      await a.execute(`ALTER USER ${user} ACCOUNT LOCK`);
      await a.execute(
          'begin\n' +
          `\t\t  for x in ( select inst_id, sid, serial# from gv$session where username='${user}' )\n` +
          '\t\t  loop\n' +
          "\t\t   execute immediate ( 'alter system kill session '''|| x.Sid || ',' || x.Serial# || '@' || x.inst_id || ''' immediate' );\n" +
          '\t\t  end loop;\n' +
          '\t\t  dbms_lock.sleep(1);\n' +
          '\t\tend;');
      for (const killed of [victim, second]) {
        await expectError(killed.execute('SELECT 1 FROM dual'),
                          (e) => e.errorNum === 28 || /ORA-00028/.test(e.message), 'killed');
      }
      const left = await a.execute('SELECT COUNT(*) FROM gv$session WHERE username = :1', [user]);
      check(left.rows[0][0] === 0, 'sessions left: ' + left.rows[0][0]);
      await a.execute(`DROP USER ${user}`);
      await a.commit();
      await a.ping();
      await a.close();
    }],
    ['transactions: commit, rollback, read-only and serializable starts', async () => {
      const a = await admin();
      await a.execute('CREATE TABLE tx_t (n NUMBER)');
      await a.execute('INSERT INTO tx_t VALUES (1)');
      await a.commit();
      await a.execute('INSERT INTO tx_t VALUES (2)');
      await a.rollback();
      const rows = await a.execute('SELECT n FROM tx_t');
      check(JSON.stringify(rows.rows) === '[[1]]', JSON.stringify(rows.rows));
      await a.execute('SET TRANSACTION READ ONLY');
      await expectError(a.execute('INSERT INTO tx_t VALUES (3)'), (e) => e.errorNum === 1456,
                        'a read-only transaction');
      await a.rollback();
      await a.execute('SET TRANSACTION ISOLATION LEVEL SERIALIZABLE');
      await a.execute('INSERT INTO tx_t VALUES (4)');
      await a.commit();
      await a.execute('DROP TABLE tx_t');
      await a.close();
    }],
    ['bound queries over VARCHAR2, CHAR, NUMBER and DATE columns', async () => {
      const a = await admin();
      await a.execute('CREATE TABLE typed (id NUMBER(10), name VARCHAR2(30), code CHAR(4), ' +
                      'born DATE, ratio NUMBER)');
      const born = new Date(2020, 1, 3, 4, 5, 6);
      await a.execute('INSERT INTO typed VALUES (:1, :2, :3, :4, :5)',
                      [1, 'one', 'ab', born, -12.375]);
      const many = [];
      for (let i = 2; i <= 250; i++) many.push([i, `row ${i}`, 'x', null, i / 4]);
      const r = await a.executeMany('INSERT INTO typed VALUES (:1, :2, :3, :4, :5)', many);
      check(r.rowsAffected === 249, 'executeMany rowsAffected ' + r.rowsAffected);
      await a.commit();
      const q = await a.execute(
          'SELECT id, name, code, born, ratio FROM typed WHERE id = :id AND name = :name',
          {id: 1, name: 'one'});
      const types = q.metaData.map((m) => m.dbTypeName).join(',');
      check(types === 'NUMBER,VARCHAR2,CHAR,DATE,NUMBER', types);
      const row = q.rows[0];
      check(row[0] === 1 && row[1] === 'one' && row[2] === 'ab  ' && row[4] === -12.375,
            JSON.stringify(row));
      check(row[3] instanceof Date && row[3].getTime() === born.getTime(), String(row[3]));
      const all = await a.execute('SELECT id, ratio FROM typed ORDER BY id');
      check(all.rows.length === 250 && all.rows[249][0] === 250 && all.rows[249][1] === 62.5,
            `fetched ${all.rows.length} rows`);
      await a.execute('DROP TABLE typed');
      await a.close();
    }],
    ['a PL/SQL block', async () => {
      const a = await admin();
      await a.execute('CREATE TABLE pl_t (id NUMBER, name VARCHAR2(10))');
      await a.execute("INSERT INTO pl_t VALUES (1, 'a')");
      await a.execute("INSERT INTO pl_t VALUES (2, 'b')");
      await a.execute(
          "BEGIN FOR r IN (SELECT id FROM pl_t) LOOP " +
          "EXECUTE IMMEDIATE 'UPDATE pl_t SET name = ''z'' WHERE id = ' || r.id; END LOOP; END;");
      const r = await a.execute("SELECT COUNT(*) FROM pl_t WHERE name = 'z'");
      check(r.rows[0][0] === 2, JSON.stringify(r.rows));
      await a.execute('DROP TABLE pl_t');
      await a.close();
    }],
    ['errors carry their ORA numbers and leave the connection usable', async () => {
      const a = await admin();
      const e = await expectError(a.execute('SELECT * FROM no_such_table'),
                                  (x) => x.errorNum === 942, 'a missing table');
      check(/^ORA-00942: table or view does not exist/.test(e.message), e.message);
      await expectError(a.execute('CREATE USER v12 IDENTIFIED BY x'), (x) => x.errorNum === 1920,
                        'a duplicate user');
      await expectError(a.execute('SELEC 1 FROM dual'), (x) => x.errorNum === 900, 'a typo');
      await a.ping();
      await a.close();
    }],
    ['a break ends a long call and the connection goes on', async () => {
      const a = await admin();
      const call = a.execute('BEGIN DBMS_LOCK.SLEEP(6000); END;');
      await a.breakExecution();
      await expectError(call, (x) => x.errorNum === 1013, 'the broken call');
      const r = await a.execute('SELECT 1 FROM dual');
      check(r.rows[0][0] === 1, 'after the break');
      await a.close();
    }],
    ['TCPS with the test CA', async () => {
      const tcps = `tcps://127.0.0.1:${server.tlsPort}/${SERVICE}`;
      const c = await oracledb.getConnection({user: 'v12', password: secrets.v12,
                                              connectString: tcps, walletLocation: wallet});
      const r = await c.execute('SELECT USER FROM dual');
      check(r.rows[0][0] === 'V12', 'over TCPS');
      await c.close();
      await expectError(oracledb.getConnection({user: 'v12', password: secrets.v12,
                                                connectString: tcps}),
                        (x) => /NJS-506/.test(x.message), 'a server certificate nobody trusts');
    }],
    ['the listener requiring encryption refuses a client that declines it (ORA-12660)',
     async () => {
       await withState((s) => { s.faults = {net_encryption_required: true}; return s; },
                       async () => {
                         await expectError(connect('v12', secrets.v12),
                                           (x) => /ORA-12660/.test(x.message), 'encryption');
                       });
       const c = await connect('v12', secrets.v12);
       await c.close();
     }],
    ['an unknown service is refused by the listener', async () => {
      await expectError(oracledb.getConnection({user: 'v12', password: secrets.v12,
                                                connectString: `127.0.0.1:${server.port}/OTHER`}),
                        (x) => /NJS-518/.test(x.message) && /OTHER/.test(x.message), 'a refusal');
    }],
    ['redirects and resends are followed', async () => {
      const redirects = (server.stderr.match(/redirected a connect/g) || []).length;
      const resends = (server.stderr.match(/asked for the connect packet again/g) || []).length;
      await withState((s) => { s.faults = {net_redirect: true, net_resend: true}; return s; },
                      async () => {
                        const c = await connect('v12', secrets.v12);
                        await c.ping();
                        await c.close();
                      });
      await waitFor(() => (server.stderr.match(/redirected a connect/g) || []).length > redirects &&
                          (server.stderr.match(/asked for the connect packet again/g) || []).length > resends,
                    'the listener to note the redirect and the resend');
    }],
  ];
}

async function main() {
  const wallet = makeCertificates();
  let failures = 0;
  for (const release of [19, 23]) {
    const secrets = {admin: secret(), v12: secret(), v11: secret(), legacy: secret(),
                     expired: secret(), grace: secret()};
    const stateFile = path.join(work, `state-${release}.json`);
    writeJson(stateFile, {
      admin: {username: 'SYSTEM', password: secrets.admin},
      accounts: [
        {username: 'V12', password: secrets.v12, verifier_types: ['12C'], grants: ['CONNECT']},
        {username: 'V11', password: secrets.v11, verifier_types: ['11G'], grants: ['CONNECT']},
        {username: 'LEGACY', password_hash: clientLibraryHash(secrets.legacy),
         grants: ['CONNECT']},
        {username: 'EXPIRED', password: secrets.expired, expired: true, grants: ['CONNECT']},
        {username: 'GRACE', password: secrets.grace, in_grace: true, grants: ['CONNECT']},
      ],
      verifier_types: ['11G', '12C'],
      services: [SERVICE],
      sleep_scale: 0.01,
      server_version: release,
    });
    const server = await startServer(stateFile);
    for (const [name, fn] of checksFor(release, server, stateFile, wallet, secrets)) {
      try {
        await fn();
        console.log(`ok      ${release}: ${name}`);
      } catch (err) {
        failures++;
        console.log(`FAILED  ${release}: ${name}: ${err.message}`);
      }
    }
    if (failures) console.log(`listener stderr (${release}):\n${server.stderr}`);
  }
  return failures;
}

function cleanUp() {
  for (const s of servers) {
    if (!s.exited) s.proc.kill('SIGTERM');
  }
  fs.rmSync(work, {recursive: true, force: true});
}

main().then((failures) => {
  cleanUp();
  if (failures) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log('every check passed');
}, (err) => {
  cleanUp();
  console.log('thin_conformance: ' + (err.stack || err.message));
  process.exit(1);
});
