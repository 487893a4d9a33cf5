// Human labels and units for the members of the service's records. The raw member name stays
// available (as a tooltip and data-member) for people who script the API.
import { enumOf, wordsByValue } from './enums.js';

// One table for the whole client: member name -> label. Members of statistics groups are listed
// here too; a name missing from the table is spelled out from its parts (see labelOf).
export const LABELS = {
  // adapter functions
  Id: 'ID',
  Url: 'Address',
  Protocol: 'Protocol',
  AdapterType: 'Adapter type',
  DiscMethod: 'Discovered through',
  ModelName: 'Model',
  ModelNameShort: 'Short model name',
  NodeAddr: 'Node address (WWNN)',
  OsDevName: 'OS device',
  SerialNumber: 'Serial number',
  DriverName: 'Driver',
  DriverVersion: 'Driver version',
  FwVersion: 'Running firmware',
  FlashVersion: 'Firmware in flash',
  ControllerState: 'Controller state',
  LocateStatus: 'Locate beacon',
  Direct2Gpu: 'Direct to GPU',
  WriteStop: 'Write stop',
  WriteStopCfg: 'Write stop configured',
  DeleteOnSave: 'Delete on save',
  BoardId: 'Board ID',
  PciVenId: 'PCI vendor ID',
  PciDevId: 'PCI device ID',
  PciSsVenId: 'PCI subsystem vendor ID',
  PciSsDevId: 'PCI subsystem device ID',
  PciDomain: 'PCI domain',
  PciBus: 'PCI bus',
  PciDevice: 'PCI device',
  PciFunction: 'PCI function',
  PciClassCode: 'PCI class code',
  PciRevId: 'PCI revision',
  PciCurrLinkWidth: 'PCIe link width',
  PciMaxLinkWidth: 'PCIe maximum link width',
  PciCurrLinkSpeed: 'PCIe link speed',
  PciMaxLinkSpeed: 'PCIe maximum link speed',
  PciCurrLinkRate: 'PCIe link rate',
  PciMaxLinkRate: 'PCIe maximum link rate',
  InterruptMode: 'Interrupt mode',
  MsiVectors: 'MSI vectors',
  MsiIoVectors: 'MSI vectors for I/O',
  TbtCurrUpLinkSpeed: 'Thunderbolt lane speed',
  TbtCurrUpLinkWidth: 'Thunderbolt lanes',
  SriovVf: 'SR-IOV virtual function',
  SriovVfNum: 'Virtual function number',
  SrioVpfNum: 'Physical function number',
  SriovVfCntCurr: 'Virtual functions',
  SriovVfCntMax: 'Most virtual functions',
  PermMacAddr: 'Permanent MAC address',
  CurrMacAddr: 'MAC address',
  InterfaceName: 'Interface',
  InterfaceDesc: 'Interface description',
  InterfaceFlags: 'Interface flags',
  MfrDeviceId: 'Device name',
  PnpDeviceId: 'Plug-and-play device ID',
  TempSensors: 'Temperatures',
  Parameters: 'Parameters',
  // ports and phys
  PortAddr: 'Port address (WWPN)',
  SymbolicName: 'Symbolic name',
  NumDevices: 'Attached devices',
  PortState: 'State',
  PortStateNum: 'State code',
  DiscoveryState: 'Discovery',
  DiscoveryStateNum: 'Discovery code',
  LinkRate: 'Link rate',
  MaxHwLinkRate: 'Highest rate (hardware)',
  MinHwLinkRate: 'Lowest rate (hardware)',
  MaxProgLinkRate: 'Highest rate (set)',
  MinProgLinkRate: 'Lowest rate (set)',
  LinkSpeed: 'Link speed',
  MaxHwLinkSpeed: 'Highest speed (hardware)',
  MinHwLinkSpeed: 'Lowest speed (hardware)',
  MaxProgLinkSpeed: 'Highest speed (set)',
  MinProgLinkSpeed: 'Lowest speed (set)',
  LinkWidth: 'Link width',
  MaxHwLinkWidth: 'Widest link (hardware)',
  MinHwLinkWidth: 'Narrowest link (hardware)',
  MaxProgLinkWidth: 'Widest link (set)',
  MinProgLinkWidth: 'Narrowest link (set)',
  InitiatorModeEnabled: 'Initiator mode',
  TargetModeEnabled: 'Target mode',
  InitiatorModeSupported: 'Initiator mode supported',
  TargetModeSupported: 'Target mode supported',
  ScsiInitiator: 'SCSI initiator',
  NvmeInitiator: 'NVMe initiator',
  ScsiTarget: 'SCSI target',
  NvmeTarget: 'NVMe target',
  PhyMask: 'PHY mask',
  PhyBias: 'First PHY',
  ConnectorMask: 'Connector mask',
  Topology: 'Topology',
  FcPortId: 'FC port ID',
  NpivSupported: 'NPIV supported',
  NpivEnabled: 'NPIV',
  PhyId: 'PHY ID',
  PciPort: 'PCIe port',
  PortType: 'Port type',
  Ipv4Addr: 'IPv4 address',
  Ipv6Addr: 'IPv6 address',
  NetServices: 'Network services',
  AttachedPortAddr: 'Attached port address',
  AttachedNodeAddr: 'Attached node address',
  PhyState: 'State',
  PhyStateNum: 'State code',
  SmpInitiator: 'SMP initiator',
  SspInitiator: 'SSP initiator',
  StpInitiator: 'STP initiator',
  SataInitiator: 'SATA initiator',
  SmpTarget: 'SMP target',
  SspTarget: 'SSP target',
  StpTarget: 'STP target',
  SataTarget: 'SATA target',
  SataPortSelector: 'SATA port selector',
  SasPort: 'SAS port',
  AttachedPhyId: 'Attached PHY',
  IdentifyFrame: 'Identify frame',
  AttachedIdentifyFrame: 'Attached identify frame',
  AttachedDthFis: 'Attached device-to-host FIS',
  TrunkingPortCount: 'Trunked ports',
  ServiceParameters: 'Service parameters',
  AttachedServiceParameters: 'Attached service parameters',
  TargetId: 'Target ID',
  // connectors and transceivers
  Name: 'Name',
  Description: 'Description',
  Type: 'Type',
  MgtStatus: 'Module management',
  Vendor: 'Vendor',
  Revision: 'Revision',
  Product: 'Product',
  Compliance: 'Compliance',
  Wavelength: 'Wavelength',
  MfgDate: 'Made on',
  VendorOui: 'Vendor OUI',
  CableLength: 'Cable length',
  BitRate: 'Nominal bit rate',
  Temperature: 'Temperature',
  MgtFlags: 'Management flags',
  Voltage: 'Supply voltage',
  BaseId: 'Base identifier',
  ExtId: 'Extended identifier',
  Channels: 'Lanes',
  RxPower: 'Receive power',
  TxPower: 'Transmit power',
  TxBias: 'Transmit bias',
  CableSpeeds: 'Cable speeds',
  CableLengths: 'Cable lengths',
  LinkSpeeds: 'Link speeds',
  MlxOpInfo: 'Link details',
  // temperature sensors
  TempState: 'State',
  TempThreshLower: 'Lower limit',
  TempThreshWarn: 'Warning at',
  TempThreshUpper: 'Upper limit',
  // system
  OsType: 'OS type',
  OsName: 'Operating system',
  OsVersion: 'OS version',
  ProdVersion: 'Service version',
  CpuType: 'Processors',
  PerformanceMode: 'Performance governor',
  HyperThreading: 'Hyper-threading',
  QueryParamSupport: 'Query parameters supported',
  DiagDesc: 'Diagnostics of',
  // storage
  StorageState: 'State',
  AdapPortDesc: 'Seen by port',
  AdapPortList: 'Seen by ports',
  AdapPortId: 'Adapter port',
  OsTargetId: 'OS target ID',
  EnclosureTargetId: 'Enclosure target ID',
  EnclosureLuId: 'Enclosure LUN',
  EnclosureSlot: 'Enclosure slot',
  LoginDate: 'Logged in',
  SasInfo: 'SAS',
  FcInfo: 'Fibre Channel',
  PcieInfo: 'PCIe (NVMe)',
  LuId: 'LUN',
  DeviceType: 'Device type code',
  DeviceTypeDesc: 'Device type',
  BlockSize: 'Block size',
  BlockCount: 'Blocks',
  Capacity: 'Capacity',
  FormatProgress: 'Format progress',
  Ssd: 'Solid-state',
  VendorId: 'Vendor',
  ProductId: 'Product',
  LuStatus: 'Status',
  CleaningRequired: 'Cleaning required',
  TapeCartridge: 'Cartridge',
  DevStats: 'Device statistics',
  WriteReadErrors: 'Write and read errors',
  TapeAlertFlags: 'Tape alerts',
  DataCompression: 'Data compression',
  TargUrl: 'Target',
  // multipath
  IsVirtual: 'Virtual',
  NumBusses: 'Buses',
  NumTargsPerBus: 'Targets per bus',
  NumTargets: 'Targets',
  NumUnitsPerTarg: 'Units per target',
  BusNumber: 'Bus',
  BusTarget: 'Target on bus',
  VirtTargetId: 'Virtual target ID',
  VirtLuId: 'Virtual LUN',
  PathCount: 'Paths',
  IsPersistent: 'Saved',
  IsOemConfigurable: 'OEM configurable',
  IsPsConfigurable: 'Configurable',
  IsConfigurable: 'Configurable',
  PsStatus: 'State code',
  PsStatusStr: 'State',
  Identifier: 'Identifier',
  PathNumber: 'Path',
  PsIdentifier: 'Path set',
  StateRdStr: 'Read state',
  StateWrStr: 'Write state',
  BytesRd: 'Bytes read',
  BytesWr: 'Bytes written',
  CommandsRd: 'Read commands',
  CommandsWr: 'Write commands',
  CommandsTotal: 'Commands',
  CmdTimeRd: 'Read command time',
  CmdTimeWr: 'Write command time',
  CmdTimeTotal: 'Command time',
  CommandErrors: 'Command errors',
  TargetEp: 'Target end',
  HostEp: 'Host end',
  // statistics
  LastReset: 'Last reset',
  TimeSinceLastReset: 'Since last reset',
  CrcErrors: 'CRC errors',
  TotalErrors: 'Errors',
  DroppedPackets: 'Dropped packets',
  GoodBytes: 'Bytes',
  GoodPackets: 'Packets',
  UnicastPackets: 'Unicast packets',
  MulticastPackets: 'Multicast packets',
  BroadcastPackets: 'Broadcast packets',
  TotalPackets: 'Packets',
  LinkFailErrors: 'Link failures',
  LossOfSignal: 'Loss of signal',
  LossOfSync: 'Loss of sync',
  PrimitiveSeqErrors: 'Primitive sequence errors',
  PrimitiveSeqEventTimeouts: 'Primitive sequence timeouts',
  InvalidTxWords: 'Invalid transmission words',
  ElasticBufOverruns: 'Elastic buffer overruns',
  ArbitrationTimeouts: 'Arbitration timeouts',
  NosEvents: 'NOS events',
  LipEvents: 'LIP events',
  TxBytes: 'Bytes sent',
  RxBytes: 'Bytes received',
  TxFrames: 'Frames sent',
  RxFrames: 'Frames received',
  InvalidDwords: 'Invalid dwords',
  DisparityErrors: 'Disparity errors',
  LossOfDwordSync: 'Loss of dword sync',
  PhyResetErrors: 'PHY reset errors',
  BroadcastChanges: 'Broadcast changes',
  LinkChanges: 'Link changes',
  ErrEcrc: 'ECRC errors',
  ErrBadTlp: 'Bad TLPs',
  ErrBadDllp: 'Bad DLLPs',
  ErrReceiver: 'Receiver errors',
  ErrReplayTimeout: 'Replay timeouts',
  ErrDataLink: 'Data link errors',
  ErrMalformedTlp: 'Malformed TLPs',
  ErrPoisonedTlp: 'Poisoned TLPs',
  ErrNak: 'NAKs',
  NetStats: 'Network statistics',
  FcStats: 'Fibre Channel statistics',
  SasStats: 'SAS statistics',
  PciStats: 'PCIe statistics',
};

const WORDS = {
  Pci: 'PCI', Pcie: 'PCIe', Fc: 'FC', Sas: 'SAS', Sata: 'SATA', Nvme: 'NVMe', Scsi: 'SCSI', Tlp: 'TLP',
  Dllp: 'DLLP', Rx: 'receive', Tx: 'transmit', Err: 'error', Errs: 'errors', Curr: 'current', Max: 'maximum',
  Min: 'minimum', Num: 'number', Addr: 'address', Id: 'ID', Ip: 'IP', Rdma: 'RDMA', Rsc: 'RSC', Lro: 'LRO',
  Tso: 'TSO', Cnp: 'CNP', Cqe: 'CQE', Wqe: 'WQE', Fcs: 'FCS', Sqe: 'SQE', Mac: 'MAC', Csum: 'checksum',
  Ecrc: 'ECRC', Rcv: 'received', Comp: 'completion', Unsupp: 'unsupported', Req: 'request', Rsp: 'response',
  Prio: 'priority', Ctrl: 'control', Bufs: 'buffers', Buf: 'buffer', Sbufs: 'small buffers', Hoq: 'HoQ',
  Stp: 'STP', Xon: 'XON', Xoff: 'XOFF', Bip: 'BIP', Rs: 'RS', Dthe: 'DTH', Vpd: 'VPD', Naa: 'NAA', Lu: 'LU',
  Targ: 'target', Rd: 'read', Wr: 'write', Cmd: 'command', Os: 'OS', Eui64: 'EUI-64',
};

// "RxPauseFrames" -> "Receive pause frames"; known names come from the table.
export function labelOf(member) {
  if (LABELS[member]) return LABELS[member];
  const parts = String(member).match(/[A-Z][a-z]+|[A-Z]+(?![a-z])|[a-z]+|\d+/g) || [String(member)];
  const text = parts.map((p) => WORDS[p] || (/^[A-Z]+$/.test(p) ? p : p.toLowerCase())).join(' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// ---- values ------------------------------------------------------------------------------------

const UNITS = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

// A byte count as text or number -> "131.3 GiB" (exact count kept for the tooltip).
export function formatBytes(v) {
  let n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  let u = 0;
  while (Math.abs(n) >= 1024 && u < UNITS.length - 1) {
    n /= 1024;
    u += 1;
  }
  return u === 0 ? `${n} bytes` : `${n.toFixed(n >= 100 ? 0 : 1)} ${UNITS[u]}`;
}

// Large counters with thousands separators.
export function formatCount(v) {
  const s = String(v);
  if (!/^\d+$/.test(s)) return s;
  return s.replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

// A version as the service writes it: a text, or its parts (Major, Minor, Patch, ...).
export function versionText(v) {
  if (v === undefined || v === null || v === '') return '';
  if (typeof v !== 'object') return String(v);
  if (v.Version) return String(v.Version);
  return [v.Major, v.Minor, v.Patch].filter((x) => x !== undefined && x !== null).join('.');
}

export const formatTemp = (c) => (c === undefined || c === null ? '' : `${c} °C`);
export const yesNo = (b) => (b ? 'Yes' : 'No');

// Transceiver power in milliwatts with its dBm value.
export function formatPower(mw) {
  const n = Number(mw);
  if (!Number.isFinite(n)) return String(mw);
  const dbm = n > 0 ? `${(10 * Math.log10(n)).toFixed(1)} dBm` : '−∞ dBm';
  return `${n.toFixed(2)} mW (${dbm.replace('-', '−')})`;
}

const GEN_RATE = { 1: '2.5 GT/s', 2: '5 GT/s', 3: '8 GT/s', 4: '16 GT/s', 5: '32 GT/s', 6: '64 GT/s' };
export const pcieGen = (g) => (g ? `Gen${g}${GEN_RATE[g] ? ` (${GEN_RATE[g]})` : ''}` : '');

// The PCIe link of a function: current against maximum, and whether it runs below what it can.
export function pcieLink(f) {
  const w = f.PciCurrLinkWidth, mw = f.PciMaxLinkWidth, s = f.PciCurrLinkSpeed, ms = f.PciMaxLinkSpeed;
  if (w === undefined && s === undefined) return null;
  const narrow = w !== undefined && mw !== undefined && w < mw;
  const slow = s !== undefined && ms !== undefined && s < ms;
  return {
    width: w !== undefined ? `x${w}${mw !== undefined ? ` of x${mw}` : ''}` : '',
    speed: s !== undefined ? `Gen${s}${ms !== undefined ? ` of Gen${ms}` : ''}` : '',
    rate: f.PciCurrLinkRate ? `${f.PciCurrLinkRate}${f.PciMaxLinkRate ? ` of ${f.PciMaxLinkRate}` : ''}` : '',
    degraded: narrow || slow,
    why: [narrow && 'narrower than it can be', slow && 'slower than it can be'].filter(Boolean).join(' and '),
  };
}

export const ADAPTER_TYPES = wordsByValue('JsonPcieFunc', 'AdapterType', {
  sashba2: 'SAS HBA', fchba4: 'Fibre Channel HBA', cna1: 'Converged network adapter', fchba5: 'Fibre Channel HBA', sashba4: 'SAS HBA',
  cna3: 'Network adapter', nvmesc1: 'NVMe switch', sashba5: 'SAS HBA', cna4: 'Network adapter', sashba6: 'SAS HBA',
});
const PORT_STATE = enumOf('JsonPciePort', 'PortStateNum');
const PHY_STATE = enumOf('JsonPciePhy', 'PhyStateNum');
const PHY_DOWN = [PHY_STATE.disByUser, PHY_STATE.noCable, PHY_STATE.disByErr, PHY_STATE.linkDown];
const PROTOCOLS = { net: 'Ethernet', pcie: 'PCIe', fc: 'Fibre Channel', sas: 'SAS' };
const DISC = { tarvikDriver: 'Adapter library', sysfs: 'Linux interfaces', powerShell: 'Windows', systemProfiler: 'macOS' };

// A port's or phy's link light: "up", "down" or "unknown", with the words to say it.
export function linkState(el) {
  const n = el.PortStateNum !== undefined ? el.PortStateNum : el.PhyStateNum;
  if (el.PortStateNum !== undefined) {
    if (n === PORT_STATE.online) return { light: 'up', text: el.PortState || 'Online' };
    if (n === PORT_STATE.offline) return { light: 'down', text: el.PortState || 'Offline' };
  } else if (el.PhyStateNum !== undefined) {
    if (n === PHY_STATE.linkUp) return { light: 'up', text: el.PhyState || 'Link up' };
    if (PHY_DOWN.includes(n)) return { light: 'down', text: el.PhyState || 'Link down' };
  }
  // Ports read from the operating system report their state as text only.
  const text = el.PortState || el.PhyState;
  if (/^(link up|up|online|active)$/i.test(text || '')) return { light: 'up', text };
  if (/^(link down|down|offline|no cable|disabled.*)$/i.test(text || '')) return { light: 'down', text };
  return { light: 'unknown', text: text || 'Not reported' };
}

// A link speed given as a bare number is in Mb/s (ports read from the operating system).
export const formatSpeed = (v) => {
  if (!/^\d+$/.test(String(v))) return String(v);
  const n = Number(v);
  return n >= 1000 ? `${+(n / 1000).toFixed(1)} Gb/s` : `${n} Mb/s`;
};
export const portRate = (p) => p.LinkRate || (p.LinkSpeed ? formatSpeed(p.LinkSpeed) : '') || (p.LinkWidth ? `x${p.LinkWidth}` : '');

const BYTE_MEMBERS = /Bytes|Octets|ByteCount|LifetimeWrittenMB|LifetimeReadMB/;

// Text of a member's value, by the member's meaning.
export function formatValue(member, v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'boolean') return yesNo(v);
  switch (member) {
    case 'Temperature':
    case 'TempThreshLower':
    case 'TempThreshWarn':
    case 'TempThreshUpper':
      return formatTemp(v);
    case 'RxPower':
    case 'TxPower':
      return formatPower(v);
    case 'TxBias':
      return `${Number(v).toFixed(1)} mA`;
    case 'Voltage':
      return `${Number(v).toFixed(2)} V`;
    case 'CableLength':
      return `${v} m`;
    case 'BlockSize':
      return `${v} bytes`;
    case 'AdapterType':
      return ADAPTER_TYPES[v] ? `${ADAPTER_TYPES[v]} (${v})` : String(v);
    case 'Protocol':
      return PROTOCOLS[v] || String(v);
    case 'DiscMethod':
      return DISC[v] || String(v);
    case 'PciCurrLinkSpeed':
    case 'PciMaxLinkSpeed':
      return pcieGen(v);
    case 'PciCurrLinkWidth':
    case 'PciMaxLinkWidth':
    case 'LinkWidth':
    case 'MaxHwLinkWidth':
    case 'MinHwLinkWidth':
      return `x${v}`;
    case 'PciVenId':
    case 'PciDevId':
    case 'PciSsVenId':
    case 'PciSsDevId':
      return `0x${Number(v).toString(16).padStart(4, '0')}`;
    case 'PciClassCode':
      return `0x${Number(v).toString(16).padStart(6, '0')}`;
    case 'LinkSpeed':
    case 'MaxHwLinkSpeed':
    case 'MinHwLinkSpeed':
    case 'MaxProgLinkSpeed':
    case 'MinProgLinkSpeed':
      return formatSpeed(v);
    case 'TimeSinceLastReset':
      return /^\d+$/.test(String(v)) ? formatDuration(Number(v)) : String(v);
    default:
      break;
  }
  if (BYTE_MEMBERS.test(member) && /^\d+$/.test(String(v))) return formatBytes(v);
  if (typeof v === 'string' && /^\d{4,}$/.test(v)) return formatCount(v);
  if (Array.isArray(v) && v.every((x) => typeof x !== 'object')) return v.map((x) => formatValue(member, x)).join(', ');
  return String(v);
}

export function formatDuration(s) {
  const d = Math.floor(s / 86400), h = Math.floor((s % 86400) / 3600), m = Math.floor((s % 3600) / 60);
  return [d && `${d} d`, h && `${h} h`, `${m} min`].filter(Boolean).join(' ');
}

// Parameters: value formats of the parameter records.
const VALFMT = enumOf('JsonParam', 'ValFormat');
export function formatParamValue(p, v) {
  if (v === undefined || v === null) return '—';
  if (typeof v === 'boolean') return p.ValFormat === VALFMT.trueFalse ? (v ? 'True' : 'False') : yesNo(v);
  if (typeof v === 'number') {
    if (p.ValFormat === VALFMT.hex || p.ValFormat === VALFMT.hexMask) return `0x${v.toString(16)}`;
    if (p.ValFormat === VALFMT.byteCnt) return formatBytes(v);
    if (p.ValFormat === VALFMT.ipv4) return [24, 16, 8, 0].map((s) => (v >>> s) & 255).join('.');
  }
  const choice = p.WidgetOptions && Object.entries(p.WidgetOptions).find(([, x]) => x === v);
  if (choice && String(choice[0]) !== String(v)) return `${choice[0]} (${v})`;
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

export const STORE_NAMES = wordsByValue('JsonParamStore', 'Id', {
  globalSys: 'System store (global)', localSys: 'System store (device)', localHw: 'Device store',
});
export const GROUPS = wordsByValue('JsonParam', 'GroupId', {
  unspecified: 'Other', perf: 'Performance', config: 'Configuration', security: 'Security', error: 'Error handling', ini: 'Initiator',
  tgt: 'Target', npiv: 'NPIV', mp: 'Multipath', log: 'Logging', vsa: 'VSA', protocol: 'Protocol', system: 'System',
  adap: 'Adapter', port: 'Port', dev: 'Device',
});

// The state of a multipath path set and of a path's direction, as words and as a badge's kind.
export const PATH_SET_WORDS = wordsByValue('JsonMpPathSet', 'PsStatus', { online: 'online', offline: 'offline', degraded: 'degraded', changed: 'changed' });
export const PATH_SET_KINDS = wordsByValue('JsonMpPathSet', 'PsStatus', { online: 'ok', offline: 'bad', degraded: 'warn', changed: 'warn' });
export const PATH_KINDS = wordsByValue('JsonMpPath', 'StateRd', { active: 'ok', standby: '', disabled: 'warn', failed: 'bad' });
