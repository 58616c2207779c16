// Block ciphers for the enciphered page and glyph images.
//
// CCast128 is CAST-128 (RFC 2144) with a 128-bit key, with one twist that the image data on the
// media depends on: every 32-bit word of the key and of each block is read from and written to
// memory least significant byte first, where the RFC reads big-endian. Equivalently, reverse the
// bytes of every 4-byte group of key, input and output and apply the standard cipher.
#ifndef ETOVASK_DISPLAY_CODEC_CAST128_H_
#define ETOVASK_DISPLAY_CODEC_CAST128_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// A keyed cipher over fixed-size blocks. The object owns two key buffers (sizes from KeyLength
// and SecondKeyLength); both are absent until SetKey succeeds and after FreeKeys.
class CBlockCipher {
 public:
  CBlockCipher() = default;
  CBlockCipher(const CBlockCipher&) = delete;
  CBlockCipher& operator=(const CBlockCipher&) = delete;
  virtual ~CBlockCipher();

  // Releases any earlier key material, then allocates both key buffers. False (and no buffer
  // left) when `key` is not exactly KeyLength() bytes or an allocation fails. Derived classes
  // call this first and then fill the buffers.
  virtual bool SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> second_key,
                      std::uint32_t flags);
  virtual std::size_t BlockSize() const { return 8; }
  virtual std::size_t KeyLength() const = 0;
  virtual std::size_t SecondKeyLength() const = 0;
  // One block of BlockSize() bytes. `out` may equal `in`. The cipher must be keyed.
  virtual void EncryptBlock(std::uint8_t* out, const std::uint8_t* in) const = 0;
  virtual void DecryptBlock(std::uint8_t* out, const std::uint8_t* in) const = 0;
  // Wipes and frees both key buffers (and any derived key schedule). Returns 0.
  virtual int FreeKeys() = 0;

  bool HasKey() const { return key_ != nullptr; }

 protected:
  // Wipes and frees the two buffers; for FreeKeys implementations.
  void ReleaseKeyBuffers();

  std::unique_ptr<std::uint8_t[]> key_;
  std::unique_ptr<std::uint8_t[]> second_key_;
};

class CCast128 final : public CBlockCipher {
 public:
  CCast128() = default;
  ~CCast128() override;

  // The second key and the flags are accepted for the interface's sake and not used: both key
  // buffers are filled from `key`, and the schedule comes from the first.
  bool SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> second_key,
              std::uint32_t flags) override;
  std::size_t BlockSize() const override { return 8; }
  std::size_t KeyLength() const override { return 16; }
  std::size_t SecondKeyLength() const override { return 16; }
  void EncryptBlock(std::uint8_t* out, const std::uint8_t* in) const override;
  void DecryptBlock(std::uint8_t* out, const std::uint8_t* in) const override;
  int FreeKeys() override;

  // Electronic-codebook over `blocks` consecutive 8-byte blocks; `out` may equal `in`. The same
  // result as calling DecryptBlock / EncryptBlock block by block, without a virtual call each.
  void DecryptEcb(std::uint8_t* out, const std::uint8_t* in, std::size_t blocks) const;
  void EncryptEcb(std::uint8_t* out, const std::uint8_t* in, std::size_t blocks) const;

 private:
  // Km1..Km16 then Kr1..Kr16 (only the low five bits of each rotation subkey count).
  std::uint32_t masking_[16] = {};
  std::uint32_t rotation_[16] = {};
};

#endif  // ETOVASK_DISPLAY_CODEC_CAST128_H_
