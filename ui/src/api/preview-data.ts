// Sample data for the page opened in an ordinary browser.
import type { Profile, Subscription, VlessOutbound } from './types';

function vless(name: string, server: string, over: Partial<VlessOutbound> = {}): Profile {
  return {
    name,
    outbound: {
      kind: 'vless', server, port: 443, uuid: '6a1f3c2e-0d4b-4e8a-9b7c-1f2e3d4c5b6a', flow: 'xtls-rprx-vision',
      transport: 'tcp', tls: 'reality', sni: 'www.microsoft.com', fingerprint: 'chrome', alpn: [],
      insecure: false, public_key: 'Zq9v1y3xQm4S7bL2kP0wT8rN5cU6dE1fG3hJ4kL5mN0', short_id: '6ba85179e30d4fc2',
      path: null, host: null, service_name: null, ...over,
    },
  };
}

function hy2(name: string, server: string): Profile {
  return {
    name,
    outbound: { kind: 'hysteria2', server, port: 8443, password: 'preview', sni: server, insecure: false, obfs_password: null },
  };
}

export function sampleServers(): Profile[] {
  return [
    vless('⚡ Авто — лучший сервер', 'auto.tesmir.example'),
    vless('🇩🇪 Германия · Франкфурт', 'de1.tesmir.example'),
    vless('🇳🇱 Нидерланды · Амстердам', 'nl1.tesmir.example', { transport: 'xhttp', path: '/x' }),
    hy2('🇫🇮 Финляндия · Хельсинки', 'fi1.tesmir.example'),
    vless('🚀 Турбо · 10 Гбит', 'turbo.tesmir.example', { transport: 'grpc', service_name: 'tun' }),
    vless('🛡️ Обход блокировок', 'free.tesmir.example', { transport: 'ws', tls: 'tls', path: '/ws' }),
  ];
}

export function sampleSubscriptions(): Subscription[] {
  const now = Date.now();
  return [
    {
      id: 'https://sub.tesmir.example/u/preview',
      title: 'Tesmir Premium',
      url: 'https://sub.tesmir.example/u/preview',
      source: 'url',
      userinfo: { used: 44_775_292_928, total: 107_374_182_400, expire: Math.floor(now / 1000) + 24 * 86400 },
      updateInterval: 12,
      webPageUrl: null,
      servers: sampleServers(),
      updatedAt: now,
      collapsed: false,
      branding: {
        logoText: 'TS',
        accent: '#8b8eff',
        description: 'Быстрые серверы в Европе и обход блокировок.',
        links: [
          { label: 'Поддержка', url: 'https://tesmir.example/support', icon: 'support' },
          { label: 'Канал', url: 'https://tesmir.example/news', icon: 'channel' },
        ],
      },
    },
    {
      id: 'manual-1700000000000',
      title: 'Мои серверы',
      url: null,
      source: 'manual',
      userinfo: null,
      updateInterval: null,
      webPageUrl: null,
      servers: [
        vless('🇺🇸 США · Нью-Йорк', 'us1.home.example', { transport: 'ws', tls: 'none', path: '/' }),
        vless('YouTube без рекламы', 'yt.home.example'),
        vless('Игры · низкий пинг', 'games.home.example'),
      ],
      updatedAt: now,
      collapsed: false,
    },
  ];
}

export const SAMPLE_ENGINE_LINE = 'INFO[0000] inbound/tun[tun-in]: started at tesmir0';
export const SAMPLE_CONNECTED_NAME = '🇩🇪 Германия · Франкфурт';
