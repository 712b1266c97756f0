/*
 * Builds the TLS settings for both ways of reaching the plugin from two inputs: the key pair that
 * New generates and the certificate text from the handshake line. Credentials and StreamConfig
 * both go through AnnouncedPEM first, so a malformed announcement is an error before any
 * connection is tried. After New, own_ is only read.
 */
#include "tools/host_emulator/host_tls.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/base64.h"
#include "base/format.h"

namespace host_emulator {

base::Result<HostTLS> HostTLS::New() {
  ASSIGN_OR_RETURN(tls::GeneratedCert own, tls::GenerateCert());
  HostTLS out;
  out.own_ = std::move(own);
  return out;
}

base::Result<std::string> HostTLS::AnnouncedPEM(const std::string& announced) {
  if (announced.empty()) return base::Error::New("the plugin announced no certificate");
  // The decoder gets padded text: 10 characters gain two "=" and become 12.
  std::string padded = announced;
  while (padded.size() % 4 != 0) padded.push_back('=');
  base::Result<std::string> der = base::Base64Decode(padded);
  if (!der.ok()) return base::Errorf("announced certificate: %w", der.error());
  // d2i_X509 moves the pointer it is given past what it parsed, so it works on p and leaves der
  // alone.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  if (cert == nullptr) return base::Error::New("announced certificate: not a DER certificate");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* text = nullptr;
  long n = BIO_get_mem_data(bio, &text);
  // The text lies inside the BIO's own buffer, so it must be copied before BIO_free.
  std::string pem(text, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

base::Result<std::shared_ptr<grpc::ChannelCredentials>> HostTLS::Credentials(
    const std::string& announced) const {
  ASSIGN_OR_RETURN(std::string server_pem, AnnouncedPEM(announced));
  grpc::SslCredentialsOptions options;
  // A root given here replaces gRPC's default roots, so no public authority is accepted.
  options.pem_root_certs = server_pem;
  options.pem_private_key = own_.key_pem;
  options.pem_cert_chain = own_.cert_pem;
  return grpc::SslCredentials(options);
}

base::Result<std::shared_ptr<const tls::Config>> HostTLS::StreamConfig(
    const std::string& announced) const {
  ASSIGN_OR_RETURN(std::string server_pem, AnnouncedPEM(announced));
  return tls::Config::New(own_.cert_pem, own_.key_pem, tls::ParseCertPool(server_pem));
}

grpc::ChannelArguments HostTLS::ChannelArgs() {
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  return args;
}

}  // namespace host_emulator
