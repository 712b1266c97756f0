'use strict';
// Runs a plan of database operations with Oracle's own thin client (npm oracledb in its
// default thin mode), so that a test can hold the plugin's network driver to what Oracle's
// client sends for the same operations. The plan comes as JSON in the environment variable
// DRIVER_PLAN:
//
//   {"connect": "host:port/service",
//    "connections": [{"user": "...", "password": "...", "steps": [STEP, ...]}, ...]}
//
// Connections run one after the other; each logs in, runs its steps and logs off (close). A
// connection with "refusedWith": "TEXT" instead expects its login to fail with an error whose
// message holds TEXT.
// A STEP is one of
//   {"op": "ping"} | {"op": "commit"} | {"op": "rollback"}
//   {"op": "begin", "sql": "SET TRANSACTION ..."}   the transaction start a driver sends
//   {"op": "exec", "sql": "...", "binds": [...], "autoCommit": bool}
//   {"op": "query", "sql": "...", "binds": [...], "prefetchRows": n}
//   {"op": "break", "sql": "..."}   starts the statement, waits for a line "break" on
//                                   standard input, breaks the call and expects ORA-01013
// Before a "break" step waits, the script prints "waiting for break" on standard output; at
// the end it prints "done". Any failure ends it with status 1 and the reason on standard error.

const readline = require('readline');

const oracledb = require('./oracledb_package').requireOracledb('driver_operations');

const lines = readline.createInterface({input: process.stdin});
const waiting = [];
lines.on('line', (line) => {
  const next = waiting.shift();
  if (next) next(line);
});
lines.on('close', () => {
  for (const next of waiting.splice(0)) next(null);
});

function nextLine() {
  return new Promise((resolve) => waiting.push(resolve));
}

async function runStep(conn, step) {
  switch (step.op) {
    case 'ping':
      return conn.ping();
    case 'commit':
      return conn.commit();
    case 'rollback':
      return conn.rollback();
    case 'begin':
      return conn.execute(step.sql, [], {autoCommit: false});
    case 'exec':
      return conn.execute(step.sql, step.binds || [], {autoCommit: !!step.autoCommit});
    case 'query': {
      const rows = step.prefetchRows || 100;
      return conn.execute(step.sql, step.binds || [],
                          {prefetchRows: rows, fetchArraySize: rows, keepInStmtCache: false});
    }
    case 'break': {
      const call = conn.execute(step.sql, [], {autoCommit: false});
      const outcome = call.then(() => null, (err) => err);
      process.stdout.write('waiting for break\n');
      const line = await nextLine();
      if (line !== 'break') throw new Error('standard input ended before "break"');
      await conn.breakExecution();
      const err = await outcome;
      if (!err || err.errorNum !== 1013) {
        throw new Error('the broken call ended with ' + (err ? err.message : 'success'));
      }
      return null;
    }
    default:
      throw new Error('unknown step ' + JSON.stringify(step));
  }
}

async function main() {
  const plan = JSON.parse(process.env.DRIVER_PLAN || 'null');
  if (!plan) throw new Error('DRIVER_PLAN must hold the plan');
  for (const c of plan.connections) {
    const login = oracledb.getConnection({user: c.user, password: c.password,
                                          connectString: plan.connect, stmtCacheSize: 0});
    if (c.refusedWith) {
      const err = await login.then((conn) => conn.close().then(() => null), (e) => e);
      if (!err || !err.message.includes(c.refusedWith)) {
        throw new Error(`${c.user}: the login was to fail with ${c.refusedWith}, not ` +
                        (err ? err.message : 'succeed'));
      }
      continue;
    }
    const conn = await login;
    for (const step of c.steps) {
      try {
        await runStep(conn, step);
      } catch (err) {
        throw new Error(`${c.user}: ${step.op} ${step.sql || ''}: ${err.message}`);
      }
    }
    await conn.close();
  }
}

main().then(() => {
  process.stdout.write('done\n');
  lines.close();
}, (err) => {
  console.error('driver_operations: ' + err.message);
  process.exit(1);
});
