/*
 * Passes a query's rows from the driver to the caller and lets go of what they hold when they end.
 * Rows from the pool own a connection that Close releases; rows in a transaction are registered as
 * its child, and the transaction may release their driver objects first. Next keeps the current
 * row for ScanList and closes everything at the end or on an error.
 */
#include "base/format.h"
#include "sql/cores.h"
#include "sql/db.h"

namespace sql {

// Releases the rows before the statement they came from, and may run again without effect.
void Rows::Parts::CloseDriverObjects() {
  if (rows != nullptr) {
    (void)rows->Close();
    rows.reset();
  }
  stmt.reset();
}

namespace internal {

std::unique_ptr<Rows> PoolRows(std::unique_ptr<Rows::Parts> parts, std::shared_ptr<Core> db,
                               std::shared_ptr<PooledConn> pc) {
  parts->db = std::move(db);
  parts->pc = std::move(pc);
  return std::make_unique<Rows>(std::move(parts));
}

std::unique_ptr<Rows> TxRows(std::unique_ptr<Rows::Parts> parts,
                             const std::shared_ptr<TxCore>& tx) {
  parts->tx = tx;
  // The callback holds a bare pointer to the parts, so Close must remove the child before they are
  // destroyed.
  parts->child = tx->AddChild([p = parts.get()] { p->CloseDriverObjects(); });
  return std::make_unique<Rows>(std::move(parts));
}

}  // namespace internal

Rows::Rows(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Rows::~Rows() { (void)Close(); }

bool Rows::Next() {
  if (closed_) return false;
  has_row_ = false;
  if (parts_->rows == nullptr) {  // closed with its transaction
    err_ = ErrTxDone();
    (void)Close();
    return false;
  }
  base::Status s = parts_->rows->Next(&row_);
  if (s.ok()) {
    has_row_ = true;
    return true;
  }
  // ErrEOF is the normal end and leaves Err clear.
  if (!s.error().SameAs(base::ErrEOF())) {
    err_ = s.error();
    // Must be set before Close, which passes it on with the connection.
    parts_->bad = driver::IsBadConn(s.error());
  }
  (void)Close();
  return false;
}

base::Status Rows::ScanList(std::span<const ScanDest> dest) {
  if (closed_) return ErrRowsClosed();
  if (!has_row_) return base::Error::New("sql: Scan called without calling Next");
  if (dest.size() != row_.size()) {
    return base::Errorf("sql: expected %d destination arguments in Scan, not %d", row_.size(),
                        dest.size());
  }
  for (size_t i = 0; i < dest.size(); ++i) {
    base::Status s = dest[i].Assign(row_[i]);
    if (!s.ok()) {
      const std::string& name = i < parts_->columns.size() ? parts_->columns[i] : "";
      return base::Errorf("sql: Scan error on column index %d, name %q: %w", i, name, s.error());
    }
  }
  return base::OkStatus();
}

base::Status Rows::Err() const {
  if (err_) return *err_;
  return base::OkStatus();
}

base::Result<std::vector<std::string>> Rows::Columns() const {
  if (closed_) return ErrRowsClosed();
  return parts_->columns;
}

base::Status Rows::Close() {
  if (closed_) return base::OkStatus();
  closed_ = true;
  has_row_ = false;
  base::Status s;
  if (parts_->rows != nullptr) s = parts_->rows->Close();
  if (!s.ok() && driver::IsBadConn(s.error())) parts_->bad = true;
  parts_->rows.reset();
  parts_->stmt.reset();
  // A transaction keeps its connection, so it just learns that the connection is bad; a pool
  // connection goes back here with the same mark.
  if (parts_->tx != nullptr) {
    parts_->tx->RemoveChild(parts_->child);
    if (parts_->bad) parts_->tx->bad = true;
  }
  if (parts_->pc != nullptr) parts_->db->Release(std::move(parts_->pc), parts_->bad);
  return s;
}

}  // namespace sql
