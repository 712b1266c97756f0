'use strict';
// Oracle's npm package oracledb for the scripts of this folder, from its node_modules (where
// scripts/setup.sh installs it). A script without the package ends at once with status 1 and
// says how to install it.

const path = require('path');

function requireOracledb(script) {
  const dir = path.join(__dirname, 'node_modules');
  try {
    return require(path.join(dir, 'oracledb'));
  } catch (err) {
    console.error(`${script}: the npm package "oracledb" is not installed in ${dir} ` +
                  '(run scripts/setup.sh, which runs "npm ci --ignore-scripts" there): ' +
                  err.message);
    process.exit(1);
  }
}

module.exports = {requireOracledb};
