/*
 * qz_api: client library for network devices (API version 0.3.1).
 *
 * The library finds network devices, connects to each over TCP and offers device and interface
 * queries, names and nicknames, Ethernet interface configuration, TC10 commands, identification
 * and firmware update with progress callbacks.
 *
 * Conventions shared by every function below:
 * - Every handle is an opaque pointer made by the library and released exactly once by its own
 *   destroy function. Device and interface handles are borrowed from their list and die with it.
 * - Every function that can fail returns a qz_status_t (0 = QZ_STATUS_SUCCESS). Output parameters
 *   are written only when the function returns 0; otherwise they are left as they were.
 * - Texts are NUL-terminated UTF-8. A nickname passed in that is not valid UTF-8 gives
 *   QZ_STATUS_INVALID_UTF8, one longer than 127 bytes QZ_STATUS_UNSPECIFIED_ERROR; either is
 *   refused before anything is sent. A firmware path is a file name's bytes and is opened as
 *   given, whatever its encoding.
 * - Functions returning a text take a buffer and its size in bytes. A text of n bytes needs
 *   buffer_size >= n + 1; a smaller buffer gives QZ_STATUS_BUFFER_TOO_SMALL and leaves the buffer
 *   untouched. On success exactly n + 1 bytes (the text and a NUL) are written. Device texts are
 *   at most 127 bytes, a formatted EAN at most 18 and a formatted serial number at most 20.
 * - Operations on one device (through its device handle or any of its interface handles) run one
 *   after the other; operations on different devices run in parallel. Lists are immutable and
 *   may be read from several threads; an iterator is used by one thread at a time.
 *
 * Usable from C99 and C++.
 */
#ifndef QZ_API_H
#define QZ_API_H

#include <stddef.h> /* NOLINT(modernize-deprecated-headers): a C header */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header */

#if defined(_WIN32)
#if defined(QZ_API_BUILDING)
#define QZ_API __declspec(dllexport)
#else
#define QZ_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------------------------ */

#define QZ_API_VERSION_MAJOR 0
#define QZ_API_VERSION_MINOR 3
#define QZ_API_VERSION_PATCH 1

/* ---- Status codes ------------------------------------------------------------------------- */

/* Result of every function that can fail. Only the values below are ever returned. */
typedef int32_t qz_status_t;

enum {
    QZ_STATUS_SUCCESS = 0,
    QZ_STATUS_OPERATION_NOT_PERMITTED = 10, /* the device refused the operation */
    QZ_STATUS_OPERATION_FAILED = 11,        /* the device tried and failed */
    QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE = 12,
    QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE = 13,
    QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION = 14, /* command unknown to the device's protocol */
    QZ_STATUS_UNKNOWN_NETWORK_ERROR = 102,
    QZ_STATUS_UNABLE_TO_CONNECT = 103, /* also: device discovery cannot start */
    QZ_STATUS_SOCKET_WRITE_ERROR = 105,
    QZ_STATUS_SOCKET_READ_ERROR = 106,
    QZ_STATUS_FILE_OPEN_ERROR = 150,
    QZ_STATUS_FILE_READ_ERROR = 151,
    QZ_STATUS_THREADING_ERROR = 160, /* the device's connection lock is poisoned */
    QZ_STATUS_NOT_IMPLEMENTED = 200, /* also: bad record size/version, values
                                        the library cannot convert */
    QZ_STATUS_BUFFER_TOO_SMALL = 201,
    QZ_STATUS_CLIENT_TOO_OLD = 205, /* the device speaks a newer protocol */
    QZ_STATUS_INVALID_USAGE = 207,  /* a record header was not filled in */
    QZ_STATUS_INVALID_UTF8 = 208,
    QZ_STATUS_UNSPECIFIED_ERROR = 1000
};

/* ---- Handles ------------------------------------------------------------------------------ */

typedef struct qz_client_s* qz_client_t;
typedef struct qz_device_list_s* qz_device_list_t;
typedef struct qz_device_s* qz_device_t;
typedef struct qz_device_iterator_s* qz_device_iterator_t;
typedef struct qz_interface_list_s* qz_interface_list_t;
typedef struct qz_interface_s* qz_interface_t;
typedef struct qz_interface_iterator_s* qz_interface_iterator_t;

/* ---- Interface records -------------------------------------------------------------------- */

/* Interface type (qz_interface_status_t.interface_type). */
typedef uint32_t qz_interface_type_t;
enum {
    QZ_INTERFACE_T1 = 0,
    /* NOLINTNEXTLINE(bugprone-reserved-identifier): a published name callers may use */
    _QZ_INTERFACE_RESERVED_1 = 1, /* never reported */
    QZ_INTERFACE_T = 2
};

/* Link state as the device reports it. */
typedef uint32_t qz_eth_link_state_t;
enum { QZ_ETH_LINK_STATE_DOWN = 0, QZ_ETH_LINK_STATE_UP = 1 };

/* Ethernet modes: one bit per speed class and duplex. */
enum {
    QZ_ETH_MODE_SPEED1_HALF = 0x01,
    QZ_ETH_MODE_SPEED1_FULL = 0x02,
    QZ_ETH_MODE_SPEED2_HALF = 0x04,
    QZ_ETH_MODE_SPEED2_FULL = 0x08,
    QZ_ETH_MODE_SPEED3_HALF = 0x10,
    QZ_ETH_MODE_SPEED3_FULL = 0x20
};

/* Auxiliary mode: a two-valued setting offered as four bits. 0x1 and 0x2 select the first
 * value, 0x4 and 0x8 the second. Read back, the first value is always 0x1, the second 0x4. */
enum {
    QZ_ETH_AUX_MODE_0 = 0x1,
    QZ_ETH_AUX_MODE_1 = 0x2,
    QZ_ETH_AUX_MODE_2 = 0x4,
    QZ_ETH_AUX_MODE_3 = 0x8
};

/* Filled by qz_interface_get_status. Before the call set struct_size =
 * sizeof(qz_interface_status_t) (24) and struct_version = QZ_INTERFACE_STATUS_VERSION. */
#define QZ_INTERFACE_STATUS_VERSION 1u
typedef struct qz_interface_status_t {
    uint32_t struct_size;    /* caller: 24; the library writes 24 */
    uint32_t struct_version; /* caller: 1; left as it is */
    uint32_t interface_type; /* qz_interface_type_t: QZ_INTERFACE_T1 or QZ_INTERFACE_T */
    uint32_t eth_mode;       /* exactly one QZ_ETH_MODE_ bit: current speed class and duplex */
    uint32_t aux_mode;       /* QZ_ETH_AUX_MODE_0 or QZ_ETH_AUX_MODE_2 */
    uint32_t link_state;     /* qz_eth_link_state_t */
} qz_interface_status_t;

/* Ethernet configuration of an interface. */
typedef struct qz_eth_config_t {
    uint32_t modes;       /* set of QZ_ETH_MODE_ bits */
    uint32_t aux_modes;   /* set of QZ_ETH_AUX_MODE_ bits */
    uint32_t option_flag; /* 0 or 1; only the lowest 8 bits are read when passed in */
} qz_eth_config_t;

/* TC10 command sent to an interface; only bit 0 is sent. */
typedef uint32_t qz_tc10_command_t;
enum { QZ_TC10_COMMAND_SLEEP = 0, QZ_TC10_COMMAND_WAKE = 1 };

/* ---- Firmware update ---------------------------------------------------------------------- */

/* The result passed to update_finished. */
typedef uint32_t qz_firmware_update_result_t;
enum {
    QZ_FIRMWARE_UPDATE_RESULT_SUCCESS = 0,
    QZ_FIRMWARE_UPDATE_RESULT_TRANSFER_ERROR = 1,
    QZ_FIRMWARE_UPDATE_RESULT_SIGNATURE_CHECK_FAILED = 2,
    QZ_FIRMWARE_UPDATE_RESULT_FIRMWARE_CORRUPT = 3,
    QZ_FIRMWARE_UPDATE_RESULT_WRONG_DEVICE = 4,
    QZ_FIRMWARE_UPDATE_RESULT_UNKNOWN_ERROR = 5
};

/* Progress callbacks of a firmware update. The record pointer and each function may be null.
 * They run on the calling thread while the device is locked: a callback must not call an
 * operation on the same device.
 *   update_starting   once, after the device announced its chunk size
 *   report_progress   after every accepted chunk, with the running total of bytes sent
 *   start_finalizing  once, when no more chunks will be sent
 *   update_finished   at most once, with the finalisation result */
typedef struct qz_firmware_update_callbacks_t {
    void* user_data;
    void (*update_starting)(void* user_data, uint32_t total_transfer_bytes);
    void (*report_progress)(void* user_data, uint32_t transferred_bytes);
    void (*start_finalizing)(void* user_data);
    void (*update_finished)(void* user_data, qz_firmware_update_result_t result);
} qz_firmware_update_callbacks_t;

/* ---- Library and formatting --------------------------------------------------------------- */

/* Writes 0, 3 and 1. */
QZ_API void qz_get_api_version(uint32_t* major, uint32_t* minor, uint32_t* patch);

/* Formats an EAN held as one decimal digit per nibble, e.g. "73-31453-00001-7". */
QZ_API qz_status_t qz_format_ean(uint64_t ean, char* buffer, uint32_t buffer_size);

/* Formats a serial number in decimal, zero-padded to at least 7 digits. */
QZ_API qz_status_t qz_format_serial_number(uint64_t serial_number, char* buffer,
                                           uint32_t buffer_size);

/* ---- Client and discovery ----------------------------------------------------------------- */

QZ_API qz_client_t qz_client_create(void);
QZ_API void qz_client_destroy(qz_client_t client);

/* Scans the local networks for 1 second; the devices found stay connected. The list is sorted
 * by EAN, then serial number. */
QZ_API qz_status_t qz_client_scan_for_devices(qz_client_t client, qz_device_list_t* device_list);
QZ_API qz_status_t qz_client_scan_for_devices_with_timeout(qz_client_t client,
                                                           qz_device_list_t* device_list,
                                                           uint32_t timeout_ms);

/* ---- Device lists ------------------------------------------------------------------------- */

QZ_API void qz_device_list_destroy(qz_device_list_t device_list);

/* Null when device_list is null or index >= the list's count. Note the argument order. */
QZ_API qz_device_t qz_device_list_find_by_index(uint32_t index, qz_device_list_t device_list);

/* The only device with this serial number (and this EAN unless ean is null); null when there is
 * none or more than one. */
QZ_API qz_device_t qz_device_list_find_by_info(const uint64_t* ean, uint64_t serial_number,
                                               qz_device_list_t device_list);

/* device_list may be null: the iterator then yields nothing. The iterator must not outlive it. */
QZ_API qz_device_iterator_t qz_device_iterator_create(qz_device_list_t device_list);
QZ_API qz_device_t qz_device_iterator_next(qz_device_iterator_t iterator);
QZ_API void qz_device_iterator_destroy(qz_device_iterator_t iterator);

/* ---- Devices ------------------------------------------------------------------------------ */

QZ_API qz_status_t qz_device_get_name(qz_device_t device, char* buffer, uint32_t buffer_size);
QZ_API qz_status_t qz_device_get_nickname(qz_device_t device, char* buffer, uint32_t buffer_size);
QZ_API qz_status_t qz_device_set_nickname(qz_device_t device, const char* nickname);
QZ_API qz_status_t qz_device_get_ean(qz_device_t device, uint64_t* ean);
QZ_API qz_status_t qz_device_get_serial_number(qz_device_t device, uint64_t* serial_number);
QZ_API qz_status_t qz_device_get_firmware_ean(qz_device_t device, uint64_t* ean);
QZ_API qz_status_t qz_device_get_feature_ean(qz_device_t device, uint64_t* ean);
QZ_API qz_status_t qz_device_get_firmware_version(qz_device_t device, char* buffer,
                                                  uint32_t buffer_size);
QZ_API qz_status_t qz_device_get_bootloader_version(qz_device_t device, char* buffer,
                                                    uint32_t buffer_size);
QZ_API qz_status_t qz_device_get_pcb_revision(qz_device_t device, char* buffer,
                                              uint32_t buffer_size);
/* Seconds since 1970-01-01 00:00:00 UTC. */
QZ_API qz_status_t qz_device_get_manufacturing_date(qz_device_t device,
                                                    uint64_t* manufacturing_date);
QZ_API qz_status_t qz_device_identify(qz_device_t device);
/* A device that claims more than 256 interfaces gives QZ_STATUS_UNSPECIFIED_ERROR. */
QZ_API qz_status_t qz_device_get_interfaces(qz_device_t device,
                                            qz_interface_list_t* interface_list);
QZ_API qz_status_t
qz_device_update_firmware_from_blob(qz_device_t device, const uint8_t* data, uint32_t data_size,
                                    const qz_firmware_update_callbacks_t* callbacks);
/* Every chunk must be accepted by the device, in order; a refused or wrongly answered chunk ends
 * the update with an error (and no FINALIZE). The reason of a failed transfer is written as a
 * line "qz_api: ..." to standard error. */
QZ_API qz_status_t qz_device_update_firmware_from_path(
    qz_device_t device, const char* firmware_path, const qz_firmware_update_callbacks_t* callbacks);

/* ---- Interface lists ---------------------------------------------------------------------- */

/* An interface list stays usable after the device list it came from has been destroyed. */
QZ_API void qz_interface_list_destroy(qz_interface_list_t interface_list);
QZ_API qz_interface_iterator_t qz_interface_iterator_create(qz_interface_list_t interface_list);
QZ_API qz_interface_t qz_interface_iterator_next(qz_interface_iterator_t iterator);
QZ_API void qz_interface_iterator_destroy(qz_interface_iterator_t iterator);

/* ---- Interfaces --------------------------------------------------------------------------- */

QZ_API qz_status_t qz_interface_get_nickname(qz_interface_t interface, char* buffer,
                                             uint32_t buffer_size);
QZ_API qz_status_t qz_interface_set_nickname(qz_interface_t interface, const char* nickname);
QZ_API qz_status_t qz_interface_get_status(qz_interface_t interface, qz_interface_status_t* status);
QZ_API qz_status_t qz_interface_eth_get_config(qz_interface_t interface, qz_eth_config_t* config);
QZ_API qz_status_t qz_interface_eth_get_supported_configs(qz_interface_t interface,
                                                          qz_eth_config_t* config);
QZ_API qz_status_t qz_interface_eth_set_config(qz_interface_t interface, qz_eth_config_t config);
QZ_API qz_status_t qz_interface_get_tc10_state(qz_interface_t interface, uint32_t* state);
QZ_API qz_status_t qz_interface_send_tc10_command(qz_interface_t interface,
                                                  qz_tc10_command_t command);
QZ_API qz_status_t qz_interface_identify(qz_interface_t interface);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZ_API_H */
