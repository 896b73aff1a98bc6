/* The device-control interface between the pelko flash programmer and a pelko kernel driver.
 *
 * This header is written for driver authors as well as for the programmer itself, and is
 * installed with the pelko_flash development files (include/pelko_driver/driver_abi.h). It is plain
 * C (C99 and later, or C++11 and later). In user space it needs <stddef.h> and <stdint.h>; built as
 * part of a kernel module (__KERNEL__ defined) it needs nothing but <linux/types.h>.
 *
 * Device nodes
 * ------------
 * Card n (0 to 127) of a driver d is reached through character devices named d<n>.<suffix> in
 * /dev (the programmer reads another folder from PELKO_DEVICE_NAMESPACE):
 *
 *   d<n>.info        information: any number of opens at once
 *   d<n>.exclusive   programming, local drivers "zbusy" and "zbusf"
 *   d<n>.prog        programming, remote driver "zbusyr"
 *
 * The programmer opens every node with open(path, O_RDWR | O_CLOEXEC | O_NOCTTY).
 *
 * A programming node (.exclusive, .prog) is exclusive: while one open file of the card's
 * programming node exists, a further open() of that node must fail with EBUSY and must leave the
 * first open file and any transfer running on it untouched. The node is free again once that file
 * is released (close, or the end of the process that held it). An information node never refuses
 * an open for being in use.
 *
 * Requests
 * --------
 * Each request is one synchronous ioctl(fd, code, buffer). The codes are fixed numbers that the
 * programmer has always sent; they were not built with the kernel's _IOR/_IOW/_IOWR macros, and
 * what <asm-generic/ioctl.h> decodes from them (_IOC_DIR, _IOC_TYPE, _IOC_NR, _IOC_SIZE) is not
 * the request's size or direction:
 *
 *   request                      code         size  direction  decoded: _IOC(dir, type, nr, size)
 *   PELKO_IOCTL_GET_CARD_INFO    0x8000209c    376  out        _IOC(_IOC_READ, 0x20, 0x9c, 0)
 *   PELKO_IOCTL_GET_CARD_INFO2   0x80002810    128  out        _IOC(_IOC_READ, 0x28, 0x10, 0)
 *   PELKO_IOCTL_GET_DEVICE_EAN   0x800028cc    144  in/out     _IOC(_IOC_READ, 0x28, 0xcc, 0)
 *   PELKO_IOCTL_PROBE_REMOTE     0x800028a8    128  in         _IOC(_IOC_READ, 0x28, 0xa8, 0)
 *   PELKO_IOCTL_TRPDATA          0x80022404     40  in/out     _IOC(_IOC_READ, 0x24, 0x04, 2)
 *
 * Every code decodes as _IOC_READ, whatever the request's direction; four carry size 0 and
 * TRPDATA carries size 2, none the buffer's real size. A driver therefore dispatches on the whole
 * code (never on _IOC_NR or _IOC_TYPE alone) and takes the size of each request's buffer from the
 * table above, never from _IOC_SIZE. The "size" column is the buffer in bytes, the same in both
 * directions: "in" and "in/out" requests copy exactly that many bytes in from the argument
 * pointer (copy_from_user), "out" and "in/out" requests copy exactly that many bytes back
 * (copy_to_user). An "out" request arrives with an all-zero buffer; a driver need not read it. An
 * unknown code fails with ENOTTY. (Tools that print ioctl calls show these codes decoded as in the
 * last column; that decoding means nothing here.)
 *
 * A driver's handler, in outline:
 *
 *   static long pelko_ioctl(struct file *file, unsigned int code, unsigned long arg)
 *   {
 *       size_t size;
 *       switch (code) {   (the whole code, as in the table)
 *       case PELKO_IOCTL_TRPDATA: size = PELKO_TRPDATA_SIZE; break;
 *       ...
 *       default: return -ENOTTY;
 *       }
 *       copy_from_user() size bytes into a struct of the request, carry the request out, fill
 *       its output fields (cpu_to_le32()), copy_to_user() size bytes; -EFAULT if a copy fails
 *   }
 *   file_operations: .unlocked_ioctl = pelko_ioctl, .compat_ioctl = compat_ptr_ioctl
 *
 * 32-bit processes on a 64-bit kernel: every structure below is made of 8-, 16- and 32-bit
 * fields, each at an offset that is a multiple of its size; there is no pointer, no long and no
 * 64-bit field. The layouts are therefore the same for i386 and x86_64 processes (the checks at
 * the end of this header hold for both; our tests build them with -m32 too), and the code is
 * the same number in both. A driver serves 32-bit processes with the 64-bit handler by setting
 * .compat_ioctl = compat_ptr_ioctl in its file_operations (without a compat handler the kernel
 * answers a 32-bit process with ENOTTY).
 *
 * Byte order: every 16- and 32-bit word in the buffers is little-endian, on every machine. The
 * programmer writes and reads each word byte by byte in that order. In kernel mode the fields
 * are therefore __le16 and __le32: a driver reads them with le16_to_cpu()/le32_to_cpu() and writes
 * them with cpu_to_le16()/cpu_to_le32() (sparse, make C=1, reports a field used without them).
 * In user space they are uint16_t and uint32_t holding the little-endian bytes: native values on
 * a little-endian machine, to be converted with le32toh()/htole32() (<endian.h>) on a big-endian
 * one.
 *
 * Bytes not named are zero on input; a driver may leave them as they are on output. The
 * programmer reads only the output fields named here.
 *
 * Success and failure: return 0 when the request was carried out and its output (if any) copied
 * back; the programmer then counts the whole buffer as returned. Return a negative errno value on
 * failure (user space sees -1 and errno); the programmer reports the errno value and does not
 * repeat the request, with one exception: EINTR (also -ERESTARTSYS, which user space sees as
 * EINTR) means "interrupted before anything was done", and the programmer sends the very same
 * request again, up to PELKO_ABI_MAX_INTERRUPTED_TRIES times in all. A driver must therefore not
 * act on a request that it answers with EINTR. Errors the programmer expects:
 *
 *   ENODEV   the card has gone (unplugged, driver unbound); every later request on the open file
 *            fails the same way
 *   EIO      the card did not answer or the transfer to it failed
 *   EFAULT   the buffer could not be copied
 *   ENOTTY   unknown request code
 *
 * A status inside a buffer (the TRPDATA status word, the GET_DEVICE_EAN status word) reports what
 * the card said; the ioctl itself succeeds in that case.
 */
#ifndef PELKO_DRIVER_ABI_H
#define PELKO_DRIVER_ABI_H

#if defined(__KERNEL__)
#include <linux/types.h>
typedef __u8 pelko_u8;
typedef __le16 pelko_le16;
typedef __le32 pelko_le32;
#define PELKO_ABI_OFFSETOF(type, field) __builtin_offsetof(type, field)
#else
#include <stddef.h>  // NOLINT(modernize-deprecated-headers): C programs include this too
#include <stdint.h>  // NOLINT(modernize-deprecated-headers): as above
typedef uint8_t pelko_u8;
typedef uint16_t pelko_le16; /* little-endian bytes */
typedef uint32_t pelko_le32; /* little-endian bytes */
#define PELKO_ABI_OFFSETOF(type, field) offsetof(type, field)
#endif

#define PELKO_ABI_CARDS_PER_DRIVER 128
#define PELKO_ABI_MAX_INTERRUPTED_TRIES 64

/* ---- PELKO_IOCTL_GET_CARD_INFO: 376 bytes, out ------------------------------------------------
 * Firmware version and serial number of the card. Input all zero. */
#define PELKO_IOCTL_GET_CARD_INFO 0x8000209cU
#define PELKO_GET_CARD_INFO_SIZE 376
struct pelko_card_info {
    pelko_u8 reserved0[84];
    pelko_le32 firmware_major; /* offset 84, out */
    pelko_le32 firmware_minor; /* offset 88, out */
    pelko_le32 firmware_build; /* offset 92, out */
    pelko_u8 reserved1[20];
    pelko_le32 serial_number; /* offset 116, out */
    pelko_u8 reserved2[256];
};

/* ---- PELKO_IOCTL_GET_CARD_INFO2: 128 bytes, out -----------------------------------------------
 * The EAN (product number) the card was built as. Input all zero. */
#define PELKO_IOCTL_GET_CARD_INFO2 0x80002810U
#define PELKO_GET_CARD_INFO2_SIZE 128
struct pelko_card_info2 {
    pelko_le32 ean_lo; /* offset 0, out: low 32 bits of the EAN */
    pelko_le32 ean_hi; /* offset 4, out: high 32 bits */
    pelko_u8 reserved[120];
};

/* ---- PELKO_IOCTL_GET_DEVICE_EAN: 144 bytes, in/out --------------------------------------------
 * The EAN of the device behind the card (a remote device for "zbusyr"). The programmer sends
 * selector 1, item 129, item_size 8. On success the driver writes status 0 and the EAN; status
 * non-zero means the device did not answer, and the EAN fields are then not read. */
#define PELKO_IOCTL_GET_DEVICE_EAN 0x800028ccU
#define PELKO_GET_DEVICE_EAN_SIZE 144
#define PELKO_DEVICE_EAN_SELECTOR 1
#define PELKO_DEVICE_EAN_ITEM 129
#define PELKO_DEVICE_EAN_ITEM_SIZE 8
struct pelko_device_ean {
    pelko_le32 selector;  /* offset 0, in: 1 */
    pelko_le32 item;      /* offset 4, in: 129 */
    pelko_le32 status;    /* offset 8, out: 0 = answered */
    pelko_le32 item_size; /* offset 12, in: 8 */
    pelko_le32 ean_lo;    /* offset 16, out */
    pelko_le32 ean_hi;    /* offset 20, out */
    pelko_u8 reserved[120];
};

/* ---- PELKO_IOCTL_PROBE_REMOTE: 128 bytes, in --------------------------------------------------
 * Asks the remote device whether it is there. Only the ioctl's result is used: 0 when the device
 * answered, an errno value (e.g. EIO) when it did not. */
#define PELKO_IOCTL_PROBE_REMOTE 0x800028a8U
#define PELKO_PROBE_REMOTE_SIZE 128
#define PELKO_PROBE_SELECTOR 1
#define PELKO_PROBE_LENGTH 32
struct pelko_probe_remote {
    pelko_le32 selector; /* offset 0, in: 1 */
    pelko_le32 reserved0;
    pelko_le32 length; /* offset 8, in: 32 */
    pelko_u8 reserved1[116];
};

/* ---- PELKO_IOCTL_TRPDATA: 40 bytes, in/out ----------------------------------------------------
 * The programming channel, on a programming node only. Offset 0 is a status the driver writes
 * back (the programmer sends 0); offset 4 the command; offsets 8 to 39 depend on the command.
 * The ioctl fails only when the request could not be carried to the card; what the card made of
 * it is the status. */
#define PELKO_IOCTL_TRPDATA 0x80022404U
#define PELKO_TRPDATA_SIZE 40
#define PELKO_TRPDATA_PAYLOAD 24 /* data bytes per download request */

/* Commands (word at offset 4). */
#define PELKO_TRP_COMMIT 1             /* in: nothing. out: status 0 = committed */
#define PELKO_TRP_DOWNLOAD_ADDRESSED 2 /* procedure 0 download. out: status 0 = accepted */
#define PELKO_TRP_FINISH 3             /* ends the channel; status not examined */
#define PELKO_TRP_START 4              /* starts programming; see pelko_trp_start */
#define PELKO_TRP_DOWNLOAD_CHUNK 6     /* procedure 1 download; see pelko_trp_chunk */

/* Status words of PELKO_TRP_DOWNLOAD_CHUNK (others: 0 = success, non-zero = refused). */
#define PELKO_TRP_STATUS_OK 0
#define PELKO_TRP_STATUS_BUSY 1
#define PELKO_TRP_STATUS_RESEND 2
#define PELKO_TRP_STATUS_ABORTED 3 /* the card's error code in byte 12 */

/* Status words of PELKO_TRP_START that the programmer explains to the user. */
#define PELKO_TRP_START_PROGRAMMER_OUTDATED 4
#define PELKO_TRP_START_FIRMWARE_TOO_OLD 7

/* The block as the driver sees it first: status, command and the command's fields. */
struct pelko_trpdata {
    pelko_le32 status;  /* offset 0, out */
    pelko_le32 command; /* offset 4, in */
    pelko_u8 fields[32];
};

/* PELKO_TRP_START. The card checks the version triple and the image's EAN, then answers with the
 * flash procedure it wants (0: addressed download, 1: blocks of chunks) and, for procedure 1, the
 * block size in bytes. */
struct pelko_trp_start {
    pelko_le32 status;        /* offset 0, out: 0 = started */
    pelko_le32 command;       /* offset 4, in: 4 */
    pelko_u8 check_major;     /* offset 8, in */
    pelko_u8 check_minor;     /* offset 9, in */
    pelko_le16 check_build;   /* offset 10, in */
    pelko_le32 image_ean_lo;  /* offset 12, in */
    pelko_le32 image_ean_hi;  /* offset 16, in */
    pelko_u8 dry_run;         /* offset 20, in: non-zero = run everything, write no flash */
    pelko_u8 flash_procedure; /* offset 21, in 0, out: 0 or 1 */
    pelko_le16 block_size;    /* offset 22, in 0, out: procedure 1 block size */
    pelko_u8 reserved[16];
};

/* PELKO_TRP_DOWNLOAD_ADDRESSED (procedure 0): `length` (1 to 24) bytes at `address` of the
 * image, in order from address 0. */
struct pelko_trp_addressed {
    pelko_le32 status;                    /* offset 0, out: 0 = accepted */
    pelko_le32 command;                   /* offset 4, in: 2 */
    pelko_le32 address;                   /* offset 8, in */
    pelko_le32 length;                    /* offset 12, in */
    pelko_u8 data[PELKO_TRPDATA_PAYLOAD]; /* offset 16, in, zero-padded */
};

/* PELKO_TRP_DOWNLOAD_CHUNK (procedure 1): the next `length` (1 to 24) bytes of the image; flags
 * 8 marks the last chunk of a block. The programmer sends no chunk twice: any status but OK
 * (BUSY and RESEND included) ends the run with an error. */
#define PELKO_TRP_CHUNK_LAST_OF_BLOCK 8
struct pelko_trp_chunk {
    pelko_le32 status;  /* offset 0, out: PELKO_TRP_STATUS_* */
    pelko_le32 command; /* offset 4, in: 6 */
    pelko_u8 length;    /* offset 8, in */
    pelko_u8 flags;     /* offset 9, in */
    pelko_le16 reserved0;
    pelko_u8 data[PELKO_TRPDATA_PAYLOAD]; /* offset 12, in, zero-padded; out: byte 12 = the
                                             card's error code with status ABORTED */
    pelko_le32 reserved1;
};

/* Layout checks, for the driver's build as well as for ours: the size of every structure and the
 * offset of every field, as the table of each request gives them. */
#if defined(__cplusplus)
#define PELKO_ABI_ASSERT(condition, what) static_assert(condition, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PELKO_ABI_ASSERT(condition, what) _Static_assert(condition, what)
#else
/* C99: an array of negative size stops the build; one typedef per line. */
#define PELKO_ABI_JOIN2(a, b) a##b
#define PELKO_ABI_JOIN(a, b) PELKO_ABI_JOIN2(a, b)
#define PELKO_ABI_ASSERT(condition, what) \
    typedef char PELKO_ABI_JOIN(pelko_abi_check_, __LINE__)[(condition) ? 1 : -1]
#endif
#define PELKO_ABI_SIZE(type, size) PELKO_ABI_ASSERT(sizeof(struct type) == (size), #type " size")
#define PELKO_ABI_FIELD(type, field, offset) \
    PELKO_ABI_ASSERT(PELKO_ABI_OFFSETOF(struct type, field) == (offset), #type " " #field)

PELKO_ABI_SIZE(pelko_card_info, PELKO_GET_CARD_INFO_SIZE);
PELKO_ABI_FIELD(pelko_card_info, reserved0, 0);
PELKO_ABI_FIELD(pelko_card_info, firmware_major, 84);
PELKO_ABI_FIELD(pelko_card_info, firmware_minor, 88);
PELKO_ABI_FIELD(pelko_card_info, firmware_build, 92);
PELKO_ABI_FIELD(pelko_card_info, reserved1, 96);
PELKO_ABI_FIELD(pelko_card_info, serial_number, 116);
PELKO_ABI_FIELD(pelko_card_info, reserved2, 120);

PELKO_ABI_SIZE(pelko_card_info2, PELKO_GET_CARD_INFO2_SIZE);
PELKO_ABI_FIELD(pelko_card_info2, ean_lo, 0);
PELKO_ABI_FIELD(pelko_card_info2, ean_hi, 4);
PELKO_ABI_FIELD(pelko_card_info2, reserved, 8);

PELKO_ABI_SIZE(pelko_device_ean, PELKO_GET_DEVICE_EAN_SIZE);
PELKO_ABI_FIELD(pelko_device_ean, selector, 0);
PELKO_ABI_FIELD(pelko_device_ean, item, 4);
PELKO_ABI_FIELD(pelko_device_ean, status, 8);
PELKO_ABI_FIELD(pelko_device_ean, item_size, 12);
PELKO_ABI_FIELD(pelko_device_ean, ean_lo, 16);
PELKO_ABI_FIELD(pelko_device_ean, ean_hi, 20);
PELKO_ABI_FIELD(pelko_device_ean, reserved, 24);

PELKO_ABI_SIZE(pelko_probe_remote, PELKO_PROBE_REMOTE_SIZE);
PELKO_ABI_FIELD(pelko_probe_remote, selector, 0);
PELKO_ABI_FIELD(pelko_probe_remote, reserved0, 4);
PELKO_ABI_FIELD(pelko_probe_remote, length, 8);
PELKO_ABI_FIELD(pelko_probe_remote, reserved1, 12);

PELKO_ABI_SIZE(pelko_trpdata, PELKO_TRPDATA_SIZE);
PELKO_ABI_FIELD(pelko_trpdata, status, 0);
PELKO_ABI_FIELD(pelko_trpdata, command, 4);
PELKO_ABI_FIELD(pelko_trpdata, fields, 8);

PELKO_ABI_SIZE(pelko_trp_start, PELKO_TRPDATA_SIZE);
PELKO_ABI_FIELD(pelko_trp_start, status, 0);
PELKO_ABI_FIELD(pelko_trp_start, command, 4);
PELKO_ABI_FIELD(pelko_trp_start, check_major, 8);
PELKO_ABI_FIELD(pelko_trp_start, check_minor, 9);
PELKO_ABI_FIELD(pelko_trp_start, check_build, 10);
PELKO_ABI_FIELD(pelko_trp_start, image_ean_lo, 12);
PELKO_ABI_FIELD(pelko_trp_start, image_ean_hi, 16);
PELKO_ABI_FIELD(pelko_trp_start, dry_run, 20);
PELKO_ABI_FIELD(pelko_trp_start, flash_procedure, 21);
PELKO_ABI_FIELD(pelko_trp_start, block_size, 22);
PELKO_ABI_FIELD(pelko_trp_start, reserved, 24);

PELKO_ABI_SIZE(pelko_trp_addressed, PELKO_TRPDATA_SIZE);
PELKO_ABI_FIELD(pelko_trp_addressed, status, 0);
PELKO_ABI_FIELD(pelko_trp_addressed, command, 4);
PELKO_ABI_FIELD(pelko_trp_addressed, address, 8);
PELKO_ABI_FIELD(pelko_trp_addressed, length, 12);
PELKO_ABI_FIELD(pelko_trp_addressed, data, 16);

PELKO_ABI_SIZE(pelko_trp_chunk, PELKO_TRPDATA_SIZE);
PELKO_ABI_FIELD(pelko_trp_chunk, status, 0);
PELKO_ABI_FIELD(pelko_trp_chunk, command, 4);
PELKO_ABI_FIELD(pelko_trp_chunk, length, 8);
PELKO_ABI_FIELD(pelko_trp_chunk, flags, 9);
PELKO_ABI_FIELD(pelko_trp_chunk, reserved0, 10);
PELKO_ABI_FIELD(pelko_trp_chunk, data, 12);
PELKO_ABI_FIELD(pelko_trp_chunk, reserved1, 36);

#undef PELKO_ABI_FIELD
#undef PELKO_ABI_SIZE
#undef PELKO_ABI_ASSERT

#endif /* PELKO_DRIVER_ABI_H */
