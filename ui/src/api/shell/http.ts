import { invoke } from './core';

export interface HttpResponse {
  status: number;
  headers: [string, string][];
  body: string;
}

export function httpGet(url: string, headers: [string, string][]): Promise<HttpResponse> {
  return invoke<HttpResponse>('shell:http.get', { url, headers });
}
