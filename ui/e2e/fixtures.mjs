// Subscriptions for screenshots and measurements, shaped like stored ones.
const vless = (name, server, transport = 'tcp', tls = 'reality') => ({
  name,
  outbound: {
    kind: 'vless', server, port: 443, uuid: 'u', flow: null, transport, tls, sni: null, fingerprint: null, alpn: [],
    insecure: false, public_key: null, short_id: null, path: null, host: null, service_name: null,
  },
});

export function previewSubscriptions() {
  const now = Date.now();
  return [
    {
      id: 'https://sub.example.test/u/1', title: 'Nordlicht VPN', url: 'https://sub.example.test/u/1', source: 'url',
      userinfo: { used: 12_884_901_888, total: 53_687_091_200, expire: Math.floor(now / 1000) + 2 * 86400 },
      updateInterval: 24, webPageUrl: null, updatedAt: now, collapsed: false,
      servers: [vless('🇩🇪 Frankfurt', 'de.example.test'), vless('🇸🇪 Stockholm', 'se.example.test', 'grpc'), vless('YouTube 4K', 'yt.example.test', 'ws', 'tls')],
      branding: {
        logoText: 'nl', accent: '#3fc7c2', description: 'Серверы в Скандинавии, без логов.',
        banner: { text: 'Скидка 30% на годовой план', buttonText: 'Продлить', buttonUrl: 'https://example.test/pay', bgColor: 'rgba(63,199,194,.14)', buttonColor: '#3fc7c2' },
        links: [
          { label: 'Бот', url: 'https://example.test/bot', icon: 'bot' },
          { label: 'Канал', url: 'https://example.test/c', icon: 'channel' },
          { label: 'Поддержка', url: 'https://example.test/s', icon: 'support' },
          { label: 'Подарок', url: 'https://example.test/g', icon: 'gift' },
        ],
        premiumUrl: 'https://example.test/premium',
      },
    },
    {
      id: 'manual-1', title: 'Мои серверы', url: null, source: 'clipboard', userinfo: null, updateInterval: null,
      webPageUrl: null, updatedAt: now, collapsed: false,
      servers: [vless('🇳🇱 Amsterdam', 'nl.example.test', 'xhttp'), vless('Игры · Discord', 'g.example.test')],
    },
  ];
}

/** `count` servers in one subscription, for measuring the list with a large subscription. */
export function bigSubscription(count) {
  const countries = ['🇩🇪 Германия', '🇳🇱 Нидерланды', '🇫🇮 Финляндия', '🇺🇸 США', 'Турбо', 'Обход', '🇸🇪 Швеция'];
  return {
    id: 'https://big.example.test/sub', title: 'Большая', url: 'https://big.example.test/sub', source: 'url',
    userinfo: { used: 1, total: 10, expire: null }, updateInterval: null, webPageUrl: null, updatedAt: 1, collapsed: false,
    servers: Array.from({ length: count }, (_, i) => vless(`${countries[i % countries.length]} ${i}`, `s${i}.example.test`)),
  };
}
