// Records exchanged with native code and kept in the page's storage.

export type Transport = 'tcp' | 'ws' | 'grpc' | 'http' | 'xhttp';
export type Security = 'none' | 'tls' | 'reality';

export interface VlessOutbound {
  kind: 'vless';
  server: string;
  port: number;
  uuid: string;
  flow: string | null;
  transport: Transport;
  tls: Security;
  sni: string | null;
  fingerprint: string | null;
  alpn: string[];
  insecure: boolean;
  public_key: string | null;
  short_id: string | null;
  path: string | null;
  host: string | null;
  service_name: string | null;
}

export interface Hysteria2Outbound {
  kind: 'hysteria2';
  server: string;
  port: number;
  password: string;
  sni: string | null;
  insecure: boolean;
  obfs_password: string | null;
}

export type ProxyOutbound = VlessOutbound | Hysteria2Outbound;

// Kept exactly as native code returned it: unknown members travel back on connect.
export interface Profile {
  name: string;
  outbound: ProxyOutbound;
  raw_xray?: unknown;
  noises?: unknown;
  fragment?: unknown;
  [extra: string]: unknown;
}

export interface SubscriptionUsage {
  used: number;
  total: number | null;
  expire: number | null;
}

export interface ParseSubResult {
  servers: Profile[];
  userinfo: SubscriptionUsage | null;
}

export type CoreState = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface CoreStatus {
  state: CoreState;
  engine?: string | null;
  profile_name?: string | null;
  pid?: number | null;
  message?: string | null;
}

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export interface TrayStatePayload {
  code: number;
  label: string;
}

export type SubscriptionSource = 'manual' | 'clipboard' | 'qr' | 'url';

export type BrandingLinkIcon =
  | 'bot' | 'channel' | 'support' | 'web' | 'chat' | 'news' | 'gift'
  | 'crown' | 'star' | 'gem' | 'rocket' | 'heart' | 'info';

export interface SubscriptionBranding {
  logoText?: string;
  accent?: string;
  description?: string;
  banner?: { text?: string; buttonText?: string; buttonUrl?: string; bgColor?: string; buttonColor?: string };
  links?: { label: string; url: string; icon: BrandingLinkIcon | string }[];
  premiumUrl?: string;
}

export interface Subscription {
  id: string;
  title: string;
  url: string | null;
  source: SubscriptionSource | string;
  userinfo: SubscriptionUsage | null;
  updateInterval: number | null;
  webPageUrl: string | null;
  servers: Profile[];
  updatedAt: number;
  collapsed: boolean;
  branding?: SubscriptionBranding;
}

export interface ServerSelection {
  subId: string;
  name: string;
}
